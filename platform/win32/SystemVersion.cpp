/*
 * Keeps one process-wide scripted version behind a mutex. setSystemVersion replaces it, and
 * resetSystemVersion restores the struct's defaults. RtlGetVersion copies it under the lock and
 * fills the caller's record from that copy.
 */
#include "platform/win32/SystemVersion.h"

#include <mutex>

namespace win32
{

namespace
{
std::mutex& versionMutex()
{
  // Allocated and never deleted, so the mutex stays valid even for calls made during static
  // destruction.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

SystemVersionScript& scriptedVersion()  // guarded by versionMutex()
{
  static SystemVersionScript* const version = new SystemVersionScript;
  return *version;
}
}  // namespace

void setSystemVersion(const SystemVersionScript& version)
{
  std::lock_guard lock(versionMutex());
  scriptedVersion() = version;
}

void resetSystemVersion()
{
  setSystemVersion(SystemVersionScript{});
}

}  // namespace win32

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation)
{
  if (!versionInformation || versionInformation->dwOSVersionInfoSize < sizeof(RTL_OSVERSIONINFOW))
    return STATUS_INVALID_PARAMETER;
  win32::SystemVersionScript version;
  {
    std::lock_guard lock(win32::versionMutex());
    // Copied under the lock so all three fields come from one version, even while another thread
    // sets a new one.
    version = win32::scriptedVersion();
  }
  versionInformation->dwMajorVersion = version.major;
  versionInformation->dwMinorVersion = version.minor;
  versionInformation->dwBuildNumber = version.build;
  versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  versionInformation->szCSDVersion[0] = 0;
  return STATUS_SUCCESS;
}
