#pragma once
// Multimedia class scheduling: registering a thread for a multimedia task, reverting that, and the
// desktop compositor's switch for it. Here they are counted no-ops: a registration is a handle
// counted for the thread that made it, and nothing changes how any thread is scheduled.
//
// Threads: any thread; a registration is reverted on any thread and counts against the thread
// that made it.

#include "platform/win32/Win32Types.h"

#include <thread>

constexpr DWORD ERROR_INVALID_TASK_NAME = 1550;

// A null task name or index fails with ERROR_INVALID_PARAMETER (and a null handle).
HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex);
// A handle this process did not get, or one already reverted, fails with ERROR_INVALID_HANDLE.
BOOL AvRevertMmThreadCharacteristics(HANDLE avrtHandle);
HRESULT DwmEnableMMCSS(BOOL enableMMCSS);

namespace win32
{

// What the functions above counted since the start or the last reset.
struct MultimediaCounts
{
  int registered = 0;  // handles handed out
  int reverted = 0;    // handles reverted
  int live = 0;        // handed out and not reverted yet
  int mmcssOn = 0;     // DwmEnableMMCSS calls with TRUE
  int mmcssOff = 0;    // and with FALSE
};

MultimediaCounts multimediaCounts();
// The registrations a thread holds.
int liveMultimediaRegistrations(std::thread::id thread);
// Forgets the counts (the live handles too: reverting one afterwards fails).
void resetMultimediaCounts();

}  // namespace win32
