/*
 * Implements the singleton window model: a table of windows keyed by handle value, a list of
 * top-level handles, scripted monitors, brushes and icon handles, and journals of calls and
 * messages. Window, brush and icon handles all come from one counter that starts at 0x10000 and
 * grows by 4; monitor handles are instead index + 1. Scripted failures are matched by function
 * name and counted down by consumeFailure, which sets the last error when one fires. screenRect
 * and clientRect derive geometry from a window's stored rectangle plus the frame widths that
 * frameOf reads from the style.
 */
#include "platform/win32/WindowModel.h"

#include <algorithm>
#include <climits>

namespace win32
{

namespace
{
constexpr LONG kThickFrame = 8;
constexpr LONG kThinBorder = 1;
constexpr LONG kCaption = 23;

// Area of the intersection, or 0 when the rectangles only touch or do not meet. Example:
// (0,0,100,100) and (50,50,200,200) give 50 * 50 = 2500.
LONG overlap(const RECT& a, const RECT& b)
{
  const LONG width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const LONG height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// Squared gap between two rectangles, 0 when they overlap or touch; the squares are taken in long
// long. Example: (2000,0,2100,100) against (0,0,1920,1080) gives dx = 80 and dy = 0, so 6400.
long long distance(const RECT& a, const RECT& b)
{
  const long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}
}  // namespace

RECT frameOf(DWORD style)
{
  // A thick frame takes precedence over a plain border. WS_CAPTION is two bits, so the caption is
  // added only when both are set. Example: WS_OVERLAPPEDWINDOW gives {8, 31, 8, 8}.
  const LONG border = (style & WS_THICKFRAME) ? kThickFrame : ((style & (WS_BORDER | WS_DLGFRAME)) ? kThinBorder : 0);
  const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  return RECT{border, border + caption, border, border};
}

WindowModel& WindowModel::instance()
{
  // Allocated and never deleted, so the model stays valid during static destruction.
  static WindowModel* const model = new WindowModel;
  return *model;
}

WindowModel::WindowModel()
{
  reset();
}

void WindowModel::reset()
{
  m_classes.clear();
  m_windows.clear();
  m_topLevel.clear();
  m_monitors = {Monitor{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, USER_DEFAULT_SCREEN_DPI, true}};
  m_iconResources.clear();
  m_icons.clear();
  m_brushes.clear();
  m_failures.clear();
  m_messages.clear();
  m_calls.clear();
  m_locks.clear();
  m_cursorCount = 0;
  m_quitCode.reset();
  // m_nextHandle is left alone, so handles keep growing across resets and a stale handle from
  // before a reset finds nothing.
  m_active = nullptr;
}

void WindowModel::setMonitors(std::vector<Monitor> monitors)
{
  m_monitors = std::move(monitors);
}

void WindowModel::addIconResource(const std::string& name)
{
  m_iconResources.push_back(name);
}

void WindowModel::failCall(const std::string& function, DWORD error, int after)
{
  m_failures.push_back(Failure{function, error, after});
}

// Only the first scripted entry for the function is examined. While its count is above zero, each
// call decrements it and succeeds; at zero, it sets the last error, is removed, and the call
// fails. Example: failCall("ShowWindow", 5, 1) lets one call pass and fails the second.
bool WindowModel::consumeFailure(const char* function)
{
  for (auto it = m_failures.begin(); it != m_failures.end(); ++it)
  {
    if (it->function != function)
      continue;
    if (it->after > 0)
    {
      --it->after;
      return false;
    }
    ::SetLastError(it->error);
    m_failures.erase(it);
    return true;
  }
  return false;
}

void WindowModel::record(const char* function, HWND hwnd, std::vector<std::intptr_t> args)
{
  m_calls.push_back(Call{function, hwnd, std::move(args)});
}

Window* WindowModel::find(HWND hwnd)
{
  // A handle is looked up by its pointer value, so an erased or never-made handle yields null.
  auto it = m_windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == m_windows.end() ? nullptr : it->second.get();
}

const Window* WindowModel::window(HWND hwnd) const
{
  // The const_cast stays inside the lookup; callers get only a const pointer.
  return const_cast<WindowModel*>(this)->find(hwnd);
}

const WindowClass* WindowModel::windowClass(const std::string& name) const
{
  auto it = m_classes.find(name);
  return it == m_classes.end() ? nullptr : &it->second;
}

std::vector<HWND> WindowModel::children(HWND parent) const
{
  // Returns a copy of the top-level list, top of the z-order first.
  if (!parent)
    return m_topLevel;
  const Window* w = window(parent);
  return w ? w->children : std::vector<HWND>{};
}

std::vector<HWND> WindowModel::windowsOfClass(const std::string& className) const
{
  std::vector<HWND> result;
  for (const auto& [handle, w] : m_windows)
    if (w->className == className)
      result.push_back(w->hwnd);
  return result;
}

RECT WindowModel::screenRect(HWND hwnd) const
{
  const Window* w = window(hwnd);
  if (!w)
    return RECT{};
  RECT rect = w->rect;
  // Walks up the parents, adding each parent's origin plus its left and top frame, because a
  // child's rectangle is in its parent's client coordinates; a minimized parent adds no frame.
  // Example: a child at (10, 10) in a WS_OVERLAPPEDWINDOW parent at (100, 100) lands at (118,
  // 141).
  for (const Window* p = window(w->parent); p; p = window(p->parent))
  {
    const RECT frame = (p->style & WS_MINIMIZE) ? RECT{} : frameOf(p->style);
    const LONG dx = p->rect.left + frame.left;
    const LONG dy = p->rect.top + frame.top;
    rect = RECT{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
  }
  return rect;
}

RECT WindowModel::clientRect(HWND hwnd) const
{
  const Window* w = window(hwnd);
  // An unknown handle or a minimized window has an empty client area.
  if (!w || (w->style & WS_MINIMIZE))
    return RECT{};
  const RECT frame = frameOf(w->style);
  // Clamped at 0 so a window smaller than its frame gets no negative size. Example: a 640 x 480
  // WS_OVERLAPPEDWINDOW window gives 624 x 441.
  const LONG width = std::max<LONG>(0, w->rect.right - w->rect.left - frame.left - frame.right);
  const LONG height = std::max<LONG>(0, w->rect.bottom - w->rect.top - frame.top - frame.bottom);
  return RECT{0, 0, width, height};
}

std::vector<Message> WindowModel::messagesTo(HWND hwnd) const
{
  std::vector<Message> result;
  std::copy_if(m_messages.begin(), m_messages.end(), std::back_inserter(result),
               [hwnd](const Message& m) { return m.hwnd == hwnd; });
  return result;
}

std::vector<Call> WindowModel::callsOf(const std::string& function) const
{
  std::vector<Call> result;
  std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(result),
               [&function](const Call& c) { return c.function == function; });
  return result;
}

HWND WindowModel::newWindow(Window window)
{
  // The counter is bumped before use, so the first handle is 0x10004; the hwnd field is set before
  // the Window is moved into the table.
  m_nextHandle += 4;
  window.hwnd = reinterpret_cast<HWND>(m_nextHandle);
  const HWND hwnd = window.hwnd;
  m_windows.emplace(m_nextHandle, std::make_unique<Window>(std::move(window)));
  return hwnd;
}

void WindowModel::eraseWindow(HWND hwnd)
{
  // Clears the active mark so activeWindow stops reporting the erased handle. Only the table entry
  // and that mark go: the handle stays in any children or top-level list that holds it.
  if (m_active == hwnd)
    m_active = nullptr;
  m_windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

HBRUSH WindowModel::newBrush(COLORREF color)
{
  m_nextHandle += 4;
  m_brushes[m_nextHandle] = color;
  return reinterpret_cast<HBRUSH>(m_nextHandle);
}

bool WindowModel::deleteBrush(HGDIOBJ brush)
{
  // True only for a live brush from newBrush, so deleting the same brush a second time returns
  // false.
  return m_brushes.erase(reinterpret_cast<std::uintptr_t>(brush)) > 0;
}

std::optional<COLORREF> WindowModel::brushColor(HBRUSH brush) const
{
  auto it = m_brushes.find(reinterpret_cast<std::uintptr_t>(brush));
  return it == m_brushes.end() ? std::nullopt : std::optional<COLORREF>(it->second);
}

HANDLE WindowModel::loadIcon(const std::string& name)
{
  // Only names added with addIconResource load. Each load makes a new handle, even for a name
  // loaded before.
  if (std::find(m_iconResources.begin(), m_iconResources.end(), name) == m_iconResources.end())
    return nullptr;
  m_nextHandle += 4;
  m_icons[m_nextHandle] = name;
  return reinterpret_cast<HANDLE>(m_nextHandle);
}

bool WindowModel::isIconResource(HANDLE icon, const std::string& name) const
{
  auto it = m_icons.find(reinterpret_cast<std::uintptr_t>(icon));
  return it != m_icons.end() && it->second == name;
}

IDropTarget* WindowModel::registeredDropTarget(HWND hwnd) const
{
  const Window* w = window(hwnd);
  if (!w)
    return nullptr;
  // The target is whatever pointer is stored under this window property; its type is not checked.
  auto it = w->props.find("OleDropTargetInterface");
  return it == w->props.end() ? nullptr : static_cast<IDropTarget*>(it->second);
}

int WindowModel::externalLocks(IUnknown* object) const
{
  auto it = m_locks.find(object);
  return it == m_locks.end() ? 0 : it->second;
}

const Monitor* WindowModel::monitorAt(HMONITOR monitor) const
{
  const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(monitor);
  // Monitor handles are 1-based indices, so null and anything past the end of the list map to no
  // monitor.
  if (index < 1 || index > m_monitors.size())
    return nullptr;
  return &m_monitors[index - 1];
}

HMONITOR WindowModel::monitorHandle(std::size_t index) const
{
  return reinterpret_cast<HMONITOR>(index + 1);
}

// The largest overlap wins, the earliest monitor on a tie. With no overlap the flags decide: the
// primary, or the smallest squared gap for nearest. Otherwise, or with no primary monitor, found
// stays false and 0 is returned.
std::size_t WindowModel::monitorOf(const RECT& screen, DWORD flags, bool* found) const
{
  *found = false;
  std::size_t best = 0;
  LONG bestArea = 0;
  for (std::size_t i = 0; i < m_monitors.size(); ++i)
  {
    const LONG area = overlap(screen, m_monitors[i].rcMonitor);
    if (area > bestArea)
    {
      bestArea = area;
      best = i;
    }
  }
  if (bestArea > 0)
  {
    *found = true;
    return best;
  }
  if (flags == MONITOR_DEFAULTTOPRIMARY)
  {
    for (std::size_t i = 0; i < m_monitors.size(); ++i)
      if (m_monitors[i].primary)
      {
        *found = true;
        return i;
      }
  }
  if (flags == MONITOR_DEFAULTTONEAREST && !m_monitors.empty())
  {
    long long bestDistance = LLONG_MAX;
    for (std::size_t i = 0; i < m_monitors.size(); ++i)
    {
      const long long d = distance(screen, m_monitors[i].rcMonitor);
      if (d < bestDistance)
      {
        bestDistance = d;
        best = i;
      }
    }
    *found = true;
    return best;
  }
  return 0;
}

LRESULT WindowModel::userCommand(HWND hwnd, WPARAM command)
{
  // Goes through SendMessageA, so the window procedure sees the WM_SYSCOMMAND and decides what it
  // does.
  return ::SendMessageA(hwnd, WM_SYSCOMMAND, command, 0);
}

bool WindowModel::dropOn(HWND hwnd)
{
  IDropTarget* target = registeredDropTarget(hwnd);
  if (!target)
    return false;
  const RECT rect = screenRect(hwnd);
  // Drops at the centre of the window's screen rectangle, with a null data object and no key
  // state.
  const POINTL point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  DWORD effect = 1;
  target->DragEnter(nullptr, 0, point, &effect);
  target->Drop(nullptr, 0, point, &effect);
  return true;
}

}  // namespace win32
