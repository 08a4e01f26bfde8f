#pragma once
// The in-memory display system behind the display-configuration functions: display devices with
// their state flags, listed modes and current mode (with its desktop position), the active paths
// of the display configuration with the table of mode entries they index, and the advanced-colour
// state of each target. A mode change applies only the fields its record names and succeeds only
// when the result is one of the device's listed modes.
//
// At run time the model follows Qt's screens: one device each ("\\.\DISPLAYn", the screen's name
// as its description, the primary flag), listing only its current mode, with the refresh rate as
// the platform gives it (whole hertz, 59.94 Hz reads 59); no paths, so no advanced colour. Tests
// replace that with a scripted set, script failures with the platform's codes and read the
// journal of every call with its calling thread.
//
// Threads: any thread; m_mutex guards every member. Following Qt's screens is set up and updated
// on the GUI thread.

#include "platform/win32/DisplayConfiguration.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QThread;

namespace win32
{

struct DisplayDevice
{
  std::u16string name;         // DeviceName, e.g. u"\\\\.\\DISPLAY1"
  std::u16string description;  // DeviceString, the adapter's description
  DWORD stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  std::vector<DEVMODEW> modes;  // in listing order
  DEVMODEW current{};           // ENUM_CURRENT_SETTINGS, dmPosition its place on the desktop
  bool currentReadable = true;  // false: reading the current mode fails
};

struct DisplayPath
{
  LUID sourceAdapter{};
  UINT32 sourceId = 0;
  std::u16string sourceName;   // the GDI name the source-name query answers
  UINT32 targetModeIndex = 0;  // into DisplaySet::modeTable
};

struct TargetColor
{
  LUID adapter{};
  UINT32 id = 0;
  bool supported = false;
  bool enabled = false;
};

struct DisplaySet
{
  std::vector<DisplayDevice> devices;
  std::vector<DisplayPath> paths;  // the active ones
  std::vector<DISPLAYCONFIG_MODE_INFO> modeTable;
  std::vector<TargetColor> colors;
};

// Not 0: the call fails with it (for the GDI calls: the BOOL functions answer FALSE and set it as
// the last error; ChangeDisplaySettingsExW answers it as its DISP_CHANGE_ code).
struct DisplayFailures
{
  LONG bufferSizes = ERROR_SUCCESS;
  LONG queryConfig = ERROR_SUCCESS;
  LONG sourceName = ERROR_SUCCESS;
  LONG getAdvancedColor = ERROR_SUCCESS;
  LONG setAdvancedColor = ERROR_SUCCESS;
  LONG changeSettings = DISP_CHANGE_SUCCESSFUL;
  int devicesFailFrom = -1;  // not -1: EnumDisplayDevicesW fails from this index on
  int modesFailFrom = -1;    // not -1: EnumDisplaySettingsExW fails from this index on
};

struct DisplayCall
{
  std::string function;
  std::string device;              // the device named by the call, as UTF-8
  std::vector<std::int64_t> args;  // the numeric arguments, in order
  std::optional<DEVMODEW> mode;    // ChangeDisplaySettingsExW: the record passed
  QThread* thread = nullptr;       // the calling thread
};

class DisplayModel
{
public:
  static DisplayModel& instance();

  // Stops following Qt's screens and answers from the set; failures and journal are reset. The
  // journal is kept only for a scripted set (when asked): following Qt's screens it would grow
  // for as long as the program runs.
  void script(DisplaySet set, bool journal = true);
  // GUI thread: answers from Qt's screens from now on, and again after every screen change.
  void followScreens();
  void setFailures(const DisplayFailures& failures);

  DisplaySet state() const;
  std::vector<DisplayCall> calls() const;
  std::vector<DisplayCall> callsOf(const std::string& function) const;
  void clearCalls();

  // For the display functions: runs f(set, failures) under the lock.
  template <typename F>
  auto locked(F f)
  {
    std::lock_guard lock(m_mutex);
    return f(m_set, m_failures);
  }
  void record(DisplayCall call);

  // The run-time set of the screens Qt reports (GUI thread).
  static DisplaySet setFromScreens();

private:
  DisplayModel();

  void rebuildFromScreens();

  mutable std::mutex m_mutex;
  DisplaySet m_set;
  DisplayFailures m_failures;
  std::vector<DisplayCall> m_calls;
  bool m_following = false;
  bool m_journal = false;
  std::unique_ptr<QObject> m_screenWatch;  // GUI thread: the connections to Qt's screens
};

// A display record filled in as the platform lists it: dmSize 220, the display fields named.
DEVMODEW makeDevMode(DWORD width, DWORD height, DWORD bitsPerPel, DWORD frequency, DWORD displayFlags = 0,
                     POINTL position = {0, 0});

}  // namespace win32
