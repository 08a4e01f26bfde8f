#pragma once
// The in-memory Windows Runtime behind the functions of WindowsRuntime.h. It knows four classes,
// the system media transport controls, the in-memory random-access stream, stream references and
// URIs (over QUrl), but none is registered until a test registers it; an unregistered class
// answers REGDB_E_CLASSNOTREG. For each window it keeps what its controls show and offer, the
// handlers registered for their button presses, and, with every other call, a journal entry
// naming the window (null for objects of no window). A test may script one failure per call
// (interface and method, e.g. "ISystemMediaTransportControls::put_IsEnabled", or a function such
// as "RoGetActivationFactory"), press a button from a thread of the model's, and count the
// objects and strings still alive.
//
// Threads: any thread; m_mutex guards every member and is never held while a program's handler
// runs or an object is released.

#include "platform/win32/WindowsRuntime.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace win32
{

struct RuntimeCall
{
  HWND window = nullptr;  // the window whose controls the object belongs to, or null
  std::string interface;  // e.g. "ISystemMediaTransportControls"; a function: empty
  std::string method;     // e.g. "put_IsEnabled", "Release", "RoGetActivationFactory"
  std::string argument;   // the arguments as text, e.g. "1", a class name, a title

  // "method(argument)".
  std::string text() const { return method + "(" + argument + ")"; }
};

// The image put as a window's thumbnail.
struct Thumbnail
{
  std::string uri;          // a reference made from a URI: its absolute form
  bool fromStream = false;  // a reference made from a stream
  std::vector<BYTE> bytes;  // the stream's bytes when the thumbnail was put
};

// What a window's controls show and offer, as the program last set it.
struct MediaControlsState
{
  bool enabled = false;
  bool playEnabled = false;
  bool pauseEnabled = false;
  bool stopEnabled = false;
  bool recordEnabled = false;
  bool fastForwardEnabled = false;
  bool rewindEnabled = false;
  bool previousEnabled = false;
  bool nextEnabled = false;
  MediaPlaybackStatus status = MediaPlaybackStatus_Closed;
  MediaPlaybackType type = MediaPlaybackType_Unknown;
  std::string musicTitle;  // UTF-8
  std::string musicArtist;
  std::string musicAlbumArtist;
  std::string videoTitle;
  std::string videoSubtitle;
  std::optional<Thumbnail> thumbnail;
  int updates = 0;   // calls of Update
  int handlers = 0;  // button-pressed handlers registered now
};

class RuntimeModel
{
public:
  static RuntimeModel& instance();

  // No class registered, no window state, handlers, failures or journal. The counts of live
  // objects and strings are kept: they belong to whoever holds them.
  void reset();

  // Scripting. Names as in WindowsRuntime.h's RuntimeClass_ constants, as UTF-8.
  void registerClass(const std::string& className);
  void registerMediaClasses();  // all four
  // The call of function after `after` further successful calls fails once, with result.
  void failCall(const std::string& function, HRESULT result, int after = 0);

  // Presses a button of the window's controls: every registered handler is invoked, on a thread
  // of the model's, with the window's controls as sender. Returns once they have run, with their
  // results in order of registration.
  std::vector<HRESULT> pressButton(HWND window, SystemMediaTransportControlsButton button);

  // Inspection.
  MediaControlsState controls(HWND window) const;
  std::vector<RuntimeCall> calls() const;
  std::vector<RuntimeCall> callsOf(HWND window) const;  // the window's, in order
  void clearCalls();
  int liveObjects() const;
  int liveStrings() const;

  // For the runtime functions and objects.
  bool isRegistered(const std::string& className) const;
  // Journals the call and answers its scripted failure, S_OK when none.
  HRESULT enter(HWND window, const char* interface, const char* method, std::string argument = {});
  void record(HWND window, const char* interface, const char* method, std::string argument = {});
  HRESULT failureOf(const std::string& function);
  template <typename F>
  auto withControls(HWND window, F f)
  {
    std::lock_guard lock(m_mutex);
    return f(m_windows[window].state);
  }
  INT64 addHandler(HWND window, IButtonPressedEventHandler* handler);   // holds a reference
  IButtonPressedEventHandler* removeHandler(HWND window, INT64 token);  // hands its reference back
  void objectMade();
  void objectGone();
  void stringMade();
  void stringGone();

private:
  RuntimeModel() = default;

  struct Failure
  {
    std::string function;
    HRESULT result;
    int after;
  };
  struct WindowEntry
  {
    MediaControlsState state;
    std::vector<std::pair<INT64, IButtonPressedEventHandler*>> handlers;
  };

  mutable std::mutex m_mutex;
  std::set<std::string> m_registered;
  std::map<HWND, WindowEntry> m_windows;
  std::vector<Failure> m_failures;
  std::vector<RuntimeCall> m_calls;
  INT64 m_nextToken = 0;
  int m_liveObjects = 0;
  int m_liveStrings = 0;
};

// Text conversions for the model and its tests.
std::string utf8Of(HSTRING string);

}  // namespace win32
