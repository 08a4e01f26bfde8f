/*
 * Keeps a per-thread last-error code for GetLastError and SetLastError.
 */
#include "platform/win32/Win32Types.h"

namespace
{
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError()
{
  return lastError;
}
void SetLastError(DWORD error)
{
  lastError = error;
}
