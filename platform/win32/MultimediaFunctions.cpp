// The multimedia scheduling functions of Multimedia.h as counted no-ops.

#include "platform/win32/Multimedia.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace
{
// Shared state of the three scheduling functions and the win32 counters; each field is read and
// written only under mutex.
struct Registrations
{
  std::mutex mutex;  // guards everything below; a leaf
  // Incremented once per registration and never reset, so each handle stays distinct, even across
  // resetMultimediaCounts.
  std::uintptr_t nextHandle = 0x4d4d0001;
  // Maps each live handle to the thread that registered it; reverting erases by handle alone, so
  // any thread may revert.
  std::map<HANDLE, std::thread::id> live;
  win32::MultimediaCounts counts;
};

Registrations& registrations()
{
  static Registrations* state = new Registrations;  // kept to the process's end
  return *state;
}
}  // namespace

HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex)
{
  // An empty task name fails just like a null one, and nothing is counted then.
  if (!taskName || !*taskName || !taskIndex)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  const HANDLE handle = reinterpret_cast<HANDLE>(state.nextHandle++);
  state.live.emplace(handle, std::this_thread::get_id());
  ++state.counts.registered;
  state.counts.live = int(state.live.size());
  *taskIndex = 1;
  return handle;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE avrtHandle)
{
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  if (state.live.erase(avrtHandle) == 0)
  {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ++state.counts.reverted;
  state.counts.live = int(state.live.size());
  return TRUE;
}

HRESULT DwmEnableMMCSS(BOOL enableMMCSS)
{
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  // Counts enable and disable requests separately and always reports success.
  ++(enableMMCSS ? state.counts.mmcssOn : state.counts.mmcssOff);
  return S_OK;
}

namespace win32
{

MultimediaCounts multimediaCounts()
{
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  return state.counts;
}

int liveMultimediaRegistrations(std::thread::id thread)
{
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  int count = 0;
  // Counts only the live handles registered from the given thread, scanning every entry.
  for (const auto& [handle, owner] : state.live)
    count += owner == thread ? 1 : 0;
  return count;
}

void resetMultimediaCounts()
{
  Registrations& state = registrations();
  std::lock_guard lock(state.mutex);
  // Forgets live registrations too, so a handle issued before the reset then fails to revert with
  // ERROR_INVALID_HANDLE.
  state.live.clear();
  state.counts = {};
}

}  // namespace win32
