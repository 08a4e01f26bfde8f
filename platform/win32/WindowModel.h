#pragma once
// The in-memory window system behind the window functions of Windowing.h: window classes, windows
// with their procedure, parent, rectangle, styles and z-order, monitors with their areas and DPI,
// and the messages delivered to each window procedure. Tests script it (monitors, icon resources,
// failing calls, user actions on the frame) and inspect it (windows, messages, calls).
//
// Geometry follows the platform: a top-level window's rectangle is in screen coordinates, a child
// window's in its parent's client coordinates. The frame of a window is 8 pixels on each side for
// WS_THICKFRAME (1 for a plain border) plus a 23-pixel caption for WS_CAPTION.
//
// Threads: GUI thread only, like the windows it models. Window procedures are called
// synchronously and may call back into the window functions.

#include "platform/win32/Windowing.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win32
{

struct Monitor
{
  std::string device;  // as in MONITORINFOEXA::szDevice, e.g. "\\\\.\\DISPLAY1"
  RECT rcMonitor{};
  RECT rcWork{};
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  bool primary = false;
};

struct WindowClass
{
  std::string name;
  HINSTANCE instance = nullptr;
  WNDPROC proc = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

struct Window
{
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;  // null: a top-level window
  RECT rect{};            // screen coordinates, or the parent's client coordinates for a child
  RECT normalRect{};      // the rectangle a maximized or minimized window is restored to
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT dpi = 0;  // top-level windows: the DPI last reported to the window
  bool needsPaint = false;
  bool restoreToMaximized = false;  // minimized from maximized
  bool destroying = false;
  std::vector<HWND> children;  // top of the z-order first
  std::map<std::string, HANDLE> props;
};

struct Message
{
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct Call
{
  std::string function;
  HWND hwnd;
  std::vector<std::intptr_t> args;
};

class WindowModel
{
public:
  static WindowModel& instance();

  // No classes, windows, props or journal; one 1920 x 1080 primary monitor at 96 DPI with a
  // 40-pixel taskbar at the bottom; the cursor counter at 0; no icon resources.
  void reset();

  // Scripting.
  void setMonitors(std::vector<Monitor> monitors);
  void addIconResource(const std::string& name);
  // The call of function after `after` further successful calls fails once, with error.
  void failCall(const std::string& function, DWORD error, int after = 0);

  // Inspection.
  const Window* window(HWND hwnd) const;
  const WindowClass* windowClass(const std::string& name) const;
  std::vector<HWND> children(HWND parent) const;  // top first; null parent: the top-level windows
  std::vector<HWND> windowsOfClass(const std::string& className) const;
  RECT screenRect(HWND hwnd) const;
  RECT clientRect(HWND hwnd) const;  // (0, 0, width, height)
  std::optional<COLORREF> brushColor(HBRUSH brush) const;
  bool isIconResource(HANDLE icon, const std::string& name) const;
  const std::vector<Message>& messages() const { return m_messages; }
  std::vector<Message> messagesTo(HWND hwnd) const;
  void clearMessages() { m_messages.clear(); }
  const std::vector<Call>& calls() const { return m_calls; }
  std::vector<Call> callsOf(const std::string& function) const;
  void clearCalls() { m_calls.clear(); }
  int cursorCount() const { return m_cursorCount; }
  std::optional<int> postedQuitCode() const { return m_quitCode; }
  HWND activeWindow() const { return m_active; }
  IDropTarget* registeredDropTarget(HWND hwnd) const;
  int externalLocks(IUnknown* object) const;
  const std::vector<Monitor>& monitors() const { return m_monitors; }

  // What the user does to a top-level window through its frame or system menu: each sends the
  // window WM_SYSCOMMAND with SC_CLOSE, SC_MAXIMIZE, SC_MINIMIZE or SC_RESTORE.
  LRESULT userCommand(HWND hwnd, WPARAM command);
  // Drags data onto a window: DragEnter and Drop on the target registered for it. False when no
  // target is registered.
  bool dropOn(HWND hwnd);

  // For the window functions.
  Window* find(HWND hwnd);
  const Monitor* monitorAt(HMONITOR monitor) const;
  HMONITOR monitorHandle(std::size_t index) const;
  std::size_t monitorOf(const RECT& screen, DWORD flags, bool* found) const;
  bool consumeFailure(const char* function);
  void record(const char* function, HWND hwnd, std::vector<std::intptr_t> args);
  void recordMessage(const Message& message) { m_messages.push_back(message); }
  HWND newWindow(Window window);
  void eraseWindow(HWND hwnd);
  std::map<std::string, WindowClass>& classes() { return m_classes; }
  HBRUSH newBrush(COLORREF color);
  bool deleteBrush(HGDIOBJ brush);
  HANDLE loadIcon(const std::string& name);
  int moveCursorCount(int delta) { return m_cursorCount += delta; }
  void setQuitCode(int code) { m_quitCode = code; }
  void setActive(HWND hwnd) { m_active = hwnd; }
  std::map<IUnknown*, int>& locks() { return m_locks; }
  std::vector<HWND>& topLevel() { return m_topLevel; }

private:
  WindowModel();

  struct Failure
  {
    std::string function;
    DWORD error;
    int after;
  };

  std::map<std::string, WindowClass> m_classes;
  std::map<std::uintptr_t, std::unique_ptr<Window>> m_windows;
  std::vector<HWND> m_topLevel;  // top first
  std::vector<Monitor> m_monitors;
  std::vector<std::string> m_iconResources;
  std::map<std::uintptr_t, std::string> m_icons;
  std::map<std::uintptr_t, COLORREF> m_brushes;
  std::vector<Failure> m_failures;
  std::vector<Message> m_messages;
  std::vector<Call> m_calls;
  std::map<IUnknown*, int> m_locks;
  std::uintptr_t m_nextHandle = 0x10000;
  int m_cursorCount = 0;
  std::optional<int> m_quitCode;
  HWND m_active = nullptr;
};

// Frame widths of a style, as AdjustWindowRect adds them.
RECT frameOf(DWORD style);

}  // namespace win32
