/*
 * Wraps the Windows power calls: the constructor enables the shutdown privilege once, and
 * capabilities offers power off and reboot only when that worked, suspend always. Shutdown and
 * restart go through InitiateShutdownW on the local machine with no grace period.
 */
#include "app/WinPowerComponent.h"

#include "core/Log.h"
#include "platform/win32/Win32.h"

namespace
{
constexpr DWORD kShutdownReason = SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION;

bool initiateShutdown(DWORD flags)
{
  return InitiateShutdownW(nullptr, nullptr, 0, flags, kShutdownReason) == ERROR_SUCCESS;
}
}  // namespace

WinPowerComponent::WinPowerComponent() : hasShutdownPrivilege(acquireShutdownPrivilege())
{
}

bool WinPowerComponent::acquireShutdownPrivilege()
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
  {
    logWarning("[PowerComponent] Cannot open the process token: error %d", int(GetLastError()));
    return false;
  }

  bool granted = false;
  TOKEN_PRIVILEGES privileges{};
  if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
  {
    logWarning("[PowerComponent] Cannot look up the shutdown privilege: error %d", int(GetLastError()));
  }
  else
  {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A successful adjustment still reports ERROR_NOT_ALL_ASSIGNED when the account does not hold
    // the privilege; only a clean success grants it.
    const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // Read straight after the call, before another call can overwrite the last error.
    const DWORD error = GetLastError();
    granted = adjusted && error == ERROR_SUCCESS;
    if (!granted)
      logWarning("[PowerComponent] Cannot enable the shutdown privilege: error %d", int(error));
  }
  CloseHandle(token);
  return granted;
}

int WinPowerComponent::capabilities()
{
  return hasShutdownPrivilege ? (CAP_POWER_OFF | CAP_REBOOT | CAP_SUSPEND) : CAP_SUSPEND;
}

bool WinPowerComponent::powerOff()
{
  DWORD flags = SHUTDOWN_POWEROFF | SHUTDOWN_INSTALL_UPDATES;
  // Windows 8 and later get a hybrid shutdown; pending updates are installed in either case.
  if (IsWindows8OrGreater())
    flags |= SHUTDOWN_HYBRID;
  return initiateShutdown(flags);
}

bool WinPowerComponent::reboot()
{
  return initiateShutdown(SHUTDOWN_RESTART | SHUTDOWN_INSTALL_UPDATES);
}

bool WinPowerComponent::suspend()
{
  // Sleep rather than hibernate, forced, with wake events left enabled.
  return SetSuspendState(FALSE, TRUE, FALSE) == 1;
}

void WinPowerComponent::disableScreensaver()
{
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

void WinPowerComponent::enableScreensaver()
{
  // ES_CONTINUOUS alone clears the system and display requirements that disableScreensaver set on
  // this thread.
  SetThreadExecutionState(ES_CONTINUOUS);
}
