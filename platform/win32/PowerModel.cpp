/*
 * Keeps one process-wide model of scripted results, a call journal and open tokens, each member
 * used under m_mutex, while each thread's execution state lives in a thread-local variable outside
 * the lock. The power functions journal through record, take their outcomes from script, and open,
 * check and close tokens through openToken, tokenAllows and closeToken; tests set the script and
 * read the journal and counters.
 */
#include "platform/win32/PowerModel.h"

#include <algorithm>

namespace win32
{

namespace
{
// Per thread, so one thread's state never shows in another; reset leaves it alone.
thread_local EXECUTION_STATE executionState = 0;
}  // namespace

PowerModel& PowerModel::instance()
{
  static PowerModel* const power = new PowerModel;
  return *power;
}

void PowerModel::reset()
{
  std::lock_guard lock(m_mutex);
  m_script = PowerScript{};
  m_calls.clear();
  m_tokens.clear();
  m_tokenAccess.clear();
  m_opened = 0;
}

void PowerModel::setScript(const PowerScript& script)
{
  std::lock_guard lock(m_mutex);
  m_script = script;
}

PowerScript PowerModel::script() const
{
  std::lock_guard lock(m_mutex);
  return m_script;
}

std::vector<PowerCall> PowerModel::calls() const
{
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<PowerCall> PowerModel::callsOf(const std::string& function) const
{
  std::lock_guard lock(m_mutex);
  std::vector<PowerCall> result;
  std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(result),
               [&function](const PowerCall& c) { return c.function == function; });
  return result;
}

int PowerModel::openTokens() const
{
  std::lock_guard lock(m_mutex);
  return int(m_tokens.size());
}

int PowerModel::tokensOpened() const
{
  std::lock_guard lock(m_mutex);
  return m_opened;
}

EXECUTION_STATE PowerModel::threadExecutionState()
{
  return executionState;
}

void PowerModel::setThreadExecutionState(EXECUTION_STATE state)
{
  executionState = state;
}

void PowerModel::record(const char* function, std::vector<std::intptr_t> args)
{
  std::lock_guard lock(m_mutex);
  m_calls.push_back(PowerCall{function, std::move(args)});
}

HANDLE PowerModel::openToken(DWORD access)
{
  std::lock_guard lock(m_mutex);
  // Handles advance by 4 from 0x2000 and reset does not rewind them, so the first token is 0x2004
  // and no handle repeats.
  m_nextToken += 4;
  m_tokens.insert(m_nextToken);
  m_tokenAccess.emplace_back(m_nextToken, access);
  ++m_opened;
  return reinterpret_cast<HANDLE>(m_nextToken);
}

bool PowerModel::closeToken(HANDLE token)
{
  std::lock_guard lock(m_mutex);
  return m_tokens.erase(reinterpret_cast<std::uintptr_t>(token)) > 0;
}

bool PowerModel::tokenAllows(HANDLE token, DWORD access) const
{
  std::lock_guard lock(m_mutex);
  const auto value = reinterpret_cast<std::uintptr_t>(token);
  // Closed tokens keep their access entry, so the open set is checked first.
  if (!m_tokens.count(value))
    return false;
  for (const auto& [handle, granted] : m_tokenAccess)
    if (handle == value)
      return (granted & access) == access;
  return false;
}

}  // namespace win32
