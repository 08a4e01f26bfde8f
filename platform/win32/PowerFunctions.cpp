// The power functions of Power.h over PowerModel.

#include "platform/win32/Power.h"
#include "platform/win32/PowerModel.h"

using win32::PowerModel;

namespace
{
// The pseudo handle GetCurrentProcess answers; OpenProcessToken accepts no other process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(-1);
constexpr DWORD kShutdownPrivilegeLuid = 19;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

PowerModel& model()
{
  return PowerModel::instance();
}
}  // namespace

HANDLE GetCurrentProcess()
{
  return kCurrentProcess;
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
  // Every call is journaled before any check, so failed calls appear in the journal too.
  model().record("OpenProcessToken", {reinterpret_cast<std::intptr_t>(process), desiredAccess});
  const DWORD error = model().script().openProcessTokenError;
  // A scripted error wins over the argument checks; otherwise a foreign process or a null out
  // pointer fails as an invalid handle.
  if (error != ERROR_SUCCESS || process != kCurrentProcess || !token)
  {
    ::SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = model().openToken(desiredAccess);
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid)
{
  model().record("LookupPrivilegeValueA", {reinterpret_cast<std::intptr_t>(systemName)});
  const DWORD error = model().script().lookupPrivilegeError;
  if (error != ERROR_SUCCESS)
  {
    ::SetLastError(error);
    return FALSE;
  }
  // Any non-null system name fails here, before the name is looked at; after that, only
  // SE_SHUTDOWN_NAME is known.
  if (systemName)
  {
    ::SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  if (!name || std::string(name) != SE_SHUTDOWN_NAME || !luid)
  {
    ::SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  *luid = LUID{kShutdownPrivilegeLuid, 0};
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength)
{
  // Journal layout: token, disableAll, bufferLength, previousState, returnLength, then, with
  // newState, its count and the first entry's LUID low part and attributes.
  std::vector<std::intptr_t> args{reinterpret_cast<std::intptr_t>(token), disableAll, bufferLength,
                                  reinterpret_cast<std::intptr_t>(previousState),
                                  reinterpret_cast<std::intptr_t>(returnLength)};
  if (newState)
  {
    args.push_back(newState->PrivilegeCount);
    // Stops after one entry, the size TOKEN_PRIVILEGES declares, even when PrivilegeCount is
    // larger.
    for (DWORD i = 0; i < newState->PrivilegeCount && i < 1; ++i)
    {
      args.push_back(newState->Privileges[i].Luid.LowPart);
      args.push_back(newState->Privileges[i].Attributes);
    }
  }
  model().record("AdjustTokenPrivileges", std::move(args));
  const win32::PowerScript script = model().script();
  if (script.adjustPrivilegesError != ERROR_SUCCESS)
  {
    ::SetLastError(script.adjustPrivilegesError);
    return FALSE;
  }
  if (!model().tokenAllows(token, TOKEN_ADJUST_PRIVILEGES))
  {
    ::SetLastError(model().tokenAllows(token, 0) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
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
  model().record("CloseHandle", {reinterpret_cast<std::intptr_t>(handle)});
  // Only tokens from OpenProcessToken can be closed; closing one twice fails the second time.
  if (!model().closeToken(handle))
  {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD InitiateShutdownW(LPWSTR machineName, LPWSTR message, DWORD gracePeriod, DWORD shutdownFlags, DWORD reason)
{
  model().record("InitiateShutdownW", {reinterpret_cast<std::intptr_t>(machineName),
                                       reinterpret_cast<std::intptr_t>(message), gracePeriod, shutdownFlags, reason});
  // Nothing shuts down; the scripted result, ERROR_CALL_NOT_IMPLEMENTED by default, is returned.
  return model().script().shutdownResult;
}

BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled)
{
  model().record("SetSuspendState", {hibernate, force, wakeupEventsDisabled});
  const win32::PowerScript script = model().script();
  // The last error is touched only on failure.
  if (!script.suspendResult)
    ::SetLastError(script.suspendError);
  return script.suspendResult;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
  model().record("SetThreadExecutionState", {std::intptr_t(flags)});
  // The result always carries ES_CONTINUOUS, so it is never 0; on a fresh thread, ES_CONTINUOUS |
  // ES_SYSTEM_REQUIRED returns 0x80000000 and stores 0x80000001.
  const EXECUTION_STATE previous = PowerModel::threadExecutionState() | ES_CONTINUOUS;
  // A call without ES_CONTINUOUS is journaled but leaves the stored state unchanged.
  if (flags & ES_CONTINUOUS)
    PowerModel::setThreadExecutionState(flags);
  return previous;
}

BOOL IsWindows8OrGreater()
{
  // Scripted, and unlike the other functions not journaled.
  return model().script().windows8OrGreater ? TRUE : FALSE;
}
