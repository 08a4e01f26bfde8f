#pragma once
// Power: the process token and its privileges, shutdown, suspend, the thread execution state and
// the version check. The functions (PowerFunctions.cpp) run over the in-memory model of
// PowerModel.h; nothing reaches a real power call.
//
// Threads: any thread. The execution state is per thread, as on Windows.

#include "platform/win32/Win32Types.h"

// --- token, privilege and power functions ---
struct LUID_AND_ATTRIBUTES
{
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES
{
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";

constexpr DWORD SHUTDOWN_FORCE_OTHERS = 0x00000001;
constexpr DWORD SHUTDOWN_FORCE_SELF = 0x00000002;
constexpr DWORD SHUTDOWN_RESTART = 0x00000004;
constexpr DWORD SHUTDOWN_POWEROFF = 0x00000008;
constexpr DWORD SHUTDOWN_NOREBOOT = 0x00000010;
constexpr DWORD SHUTDOWN_GRACE_OVERRIDE = 0x00000020;
constexpr DWORD SHUTDOWN_INSTALL_UPDATES = 0x00000040;
constexpr DWORD SHUTDOWN_RESTARTAPPS = 0x00000080;
constexpr DWORD SHUTDOWN_HYBRID = 0x00000200;

constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000;
constexpr DWORD SHTDN_REASON_FLAG_PLANNED = 0x80000000;

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength);
BOOL CloseHandle(HANDLE handle);
DWORD InitiateShutdownW(LPWSTR machineName, LPWSTR message, DWORD gracePeriod, DWORD shutdownFlags, DWORD reason);
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled);
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
BOOL IsWindows8OrGreater();
