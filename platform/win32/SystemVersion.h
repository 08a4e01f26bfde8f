#pragma once
// System version: the running system's version as RtlGetVersion reports it, over a scripted
// model (SystemVersion.cpp): Windows 10.0.19045 unless a test scripts another.
// QOperatingSystemVersion knows no Windows version on this platform, so the Windows classes read
// the version here.
//
// Threads: any thread; the model is guarded by its own mutex, taken under no other lock.

#include "platform/win32/Win32Types.h"

using ULONG = DWORD;
using NTSTATUS = LONG;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000D);

struct RTL_OSVERSIONINFOW
{
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOW*;
inline constexpr ULONG VER_PLATFORM_WIN32_NT = 2;

// Fills the record; the caller sets dwOSVersionInfoSize to the record's size first.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

namespace win32
{

struct SystemVersionScript
{
  ULONG major = 10;
  ULONG minor = 0;
  ULONG build = 19045;
};

void setSystemVersion(const SystemVersionScript& version);
void resetSystemVersion();

}  // namespace win32
