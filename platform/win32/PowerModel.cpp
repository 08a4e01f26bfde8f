#include "platform/win32/PowerModel.h"

#include <algorithm>

namespace win32 {

namespace {
thread_local EXECUTION_STATE executionState = 0;
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(-1);
constexpr DWORD kShutdownPrivilegeLuid = 19;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

PowerModel& model() { return PowerModel::instance(); }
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

EXECUTION_STATE PowerModel::threadExecutionState() { return executionState; }

void PowerModel::record(const char* function, std::vector<std::intptr_t> args)
{
  std::lock_guard lock(m_mutex);
  m_calls.push_back(PowerCall{function, std::move(args)});
}

HANDLE PowerModel::openToken(DWORD access)
{
  std::lock_guard lock(m_mutex);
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
  if (!m_tokens.count(value))
    return false;
  for (const auto& [handle, granted] : m_tokenAccess)
    if (handle == value)
      return (granted & access) == access;
  return false;
}

}  // namespace win32

using win32::PowerModel;

HANDLE GetCurrentProcess() { return win32::kCurrentProcess; }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
  win32::model().record("OpenProcessToken", {reinterpret_cast<std::intptr_t>(process), desiredAccess});
  const DWORD error = win32::model().script().openProcessTokenError;
  if (error != ERROR_SUCCESS || process != win32::kCurrentProcess || !token)
  {
    ::SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = win32::model().openToken(desiredAccess);
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid)
{
  win32::model().record("LookupPrivilegeValueA", {reinterpret_cast<std::intptr_t>(systemName)});
  const DWORD error = win32::model().script().lookupPrivilegeError;
  if (error != ERROR_SUCCESS)
  {
    ::SetLastError(error);
    return FALSE;
  }
  if (systemName)
  {
    ::SetLastError(win32::RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  if (!name || std::string(name) != SE_SHUTDOWN_NAME || !luid)
  {
    ::SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  *luid = LUID{win32::kShutdownPrivilegeLuid, 0};
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength)
{
  std::vector<std::intptr_t> args{reinterpret_cast<std::intptr_t>(token), disableAll, bufferLength,
                                  reinterpret_cast<std::intptr_t>(previousState),
                                  reinterpret_cast<std::intptr_t>(returnLength)};
  if (newState)
  {
    args.push_back(newState->PrivilegeCount);
    for (DWORD i = 0; i < newState->PrivilegeCount && i < 1; ++i)
    {
      args.push_back(newState->Privileges[i].Luid.LowPart);
      args.push_back(newState->Privileges[i].Attributes);
    }
  }
  win32::model().record("AdjustTokenPrivileges", std::move(args));
  const win32::PowerScript script = win32::model().script();
  if (script.adjustPrivilegesError != ERROR_SUCCESS)
  {
    ::SetLastError(script.adjustPrivilegesError);
    return FALSE;
  }
  if (!win32::model().tokenAllows(token, TOKEN_ADJUST_PRIVILEGES))
  {
    ::SetLastError(win32::model().tokenAllows(token, 0) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!disableAll && !newState)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::SetLastError(script.shutdownPrivilegeHeld ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
  win32::model().record("CloseHandle", {reinterpret_cast<std::intptr_t>(handle)});
  if (!win32::model().closeToken(handle))
  {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD InitiateShutdownW(LPWSTR machineName, LPWSTR message, DWORD gracePeriod, DWORD shutdownFlags, DWORD reason)
{
  win32::model().record("InitiateShutdownW", {reinterpret_cast<std::intptr_t>(machineName),
                                              reinterpret_cast<std::intptr_t>(message), gracePeriod,
                                              shutdownFlags, reason});
  return win32::model().script().shutdownResult;
}

BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled)
{
  win32::model().record("SetSuspendState", {hibernate, force, wakeupEventsDisabled});
  const win32::PowerScript script = win32::model().script();
  if (!script.suspendResult)
    ::SetLastError(script.suspendError);
  return script.suspendResult;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
  win32::model().record("SetThreadExecutionState", {std::intptr_t(flags)});
  const EXECUTION_STATE previous = win32::executionState | ES_CONTINUOUS;
  if (flags & ES_CONTINUOUS)
    win32::executionState = flags;
  return previous;
}

BOOL IsWindows8OrGreater() { return win32::model().script().windows8OrGreater ? TRUE : FALSE; }
