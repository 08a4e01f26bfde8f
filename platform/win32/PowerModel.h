#pragma once
// The in-memory stand-in behind the token, privilege, shutdown, suspend and execution-state
// functions of Power.h. It never reaches a real power call: shutting down and suspending answer
// ERROR_CALL_NOT_IMPLEMENTED unless a test scripts another result, and every call is journaled
// with its arguments.
//
// Threads: any thread; m_mutex guards every member. The execution state is kept per calling
// thread, as the platform keeps it.

#include "platform/win32/Power.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win32
{

struct PowerCall
{
  std::string function;
  std::vector<std::intptr_t> args;
};

struct PowerScript
{
  DWORD openProcessTokenError = ERROR_SUCCESS;  // not 0: OpenProcessToken fails with it
  DWORD lookupPrivilegeError = ERROR_SUCCESS;   // not 0: LookupPrivilegeValueA fails with it
  DWORD adjustPrivilegesError = ERROR_SUCCESS;  // not 0: AdjustTokenPrivileges fails with it
  bool shutdownPrivilegeHeld = true;            // false: adjusting succeeds with ERROR_NOT_ALL_ASSIGNED
  DWORD shutdownResult = ERROR_CALL_NOT_IMPLEMENTED;
  BOOLEAN suspendResult = 0;
  DWORD suspendError = ERROR_CALL_NOT_IMPLEMENTED;
  bool windows8OrGreater = true;
};

class PowerModel
{
public:
  static PowerModel& instance();

  // The default script, an empty journal, no open tokens.
  void reset();
  void setScript(const PowerScript& script);
  PowerScript script() const;

  std::vector<PowerCall> calls() const;
  std::vector<PowerCall> callsOf(const std::string& function) const;
  int openTokens() const;
  int tokensOpened() const;
  // The execution state the calling thread holds.
  static EXECUTION_STATE threadExecutionState();

  // For the power functions.
  static void setThreadExecutionState(EXECUTION_STATE state);
  void record(const char* function, std::vector<std::intptr_t> args);
  HANDLE openToken(DWORD access);
  bool closeToken(HANDLE token);
  bool tokenAllows(HANDLE token, DWORD access) const;

private:
  PowerModel() = default;

  mutable std::mutex m_mutex;
  PowerScript m_script;
  std::vector<PowerCall> m_calls;
  std::set<std::uintptr_t> m_tokens;
  std::vector<std::pair<std::uintptr_t, DWORD>> m_tokenAccess;
  std::uintptr_t m_nextToken = 0x2000;
  int m_opened = 0;
};

}  // namespace win32
