// The window functions of Windowing.h over WindowModel.

#include "platform/win32/WindowModel.h"
#include "platform/win32/Windowing.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

using win32::Window;
using win32::WindowModel;

namespace
{

// Fixed module handle: GetModuleHandleA(nullptr) returns it, and LoadImageA accepts icons only
// when they are loaded against this same value.
const HINSTANCE kProgramModule = reinterpret_cast<HINSTANCE>(0x400000);
// GetDesktopWindow returns this handle. SetParent maps it to "no parent" and reports it as the
// previous parent of a top-level window. No Window ever stores it; top-level windows hold a null
// parent.
const HWND kDesktop = reinterpret_cast<HWND>(0xFFF0);
// Minimize moves the window rect here and gives it a size of 160 by 28, so the minimized rect is
// {-32000,-32000,-31840,-31972}.
constexpr LONG kMinimizedOrigin = -32000;
// Every DC starts with this mode in BeginPaint, so the first SetBkMode call on that DC returns it
// as the previous mode.
constexpr int kDefaultBkMode = 2;
// SM_CYFULLSCREEN subtracts this from the primary work-area height; a work area 1040 tall yields
// 1017.
constexpr LONG kCaption = 23;

WindowModel& model()
{
  return WindowModel::instance();
}

// Turns a pointer into the integer form that the argument lists of model().record take.
std::intptr_t arg(const void* pointer)
{
  return reinterpret_cast<std::intptr_t>(pointer);
}

// Looks up a window and sets ERROR_INVALID_WINDOW_HANDLE on a miss. Functions that call
// model().find directly instead (IsWindow, GetPropA, DefWindowProcA) leave the last error
// untouched.
Window* findOrFail(HWND hwnd)
{
  Window* w = model().find(hwnd);
  if (!w)
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Returns a live reference into the model: the parent's children list, or the top-level list.
// Index 0 is the top of the z-order, because HWND_TOP inserts at the front and HWND_BOTTOM
// appends.
std::vector<HWND>& siblingsOf(const Window& w)
{
  if (w.parent)
    return model().find(w.parent)->children;
  return model().topLevel();
}

// Removes only the entry in w's sibling list. It leaves w's parent field and its children alone,
// so SetParent and DestroyWindow call it before they re-home or erase the window.
void unlink(const Window& w)
{
  auto& list = siblingsOf(w);
  list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
}

// The walk starts at candidate itself, so a window counts as its own descendant and SetParent(h,
// h) is rejected. A parent the model no longer knows ends the walk.
bool isDescendant(HWND candidate, HWND ancestor)
{
  for (Window* w = model().find(candidate); w; w = model().find(w->parent))
    if (w->hwnd == ancestor)
      return true;
  return false;
}

// Climbs the parent chain to the root. It returns nullptr when hwnd, or any parent on the way up,
// is unknown.
HWND topLevelOf(HWND hwnd)
{
  Window* w = model().find(hwnd);
  while (w && w->parent)
    w = model().find(w->parent);
  return w ? w->hwnd : nullptr;
}

// The rectangle that decides a window's monitor: its top-level window's, restored when minimized.
RECT placementRect(HWND hwnd)
{
  const HWND top = topLevelOf(hwnd);
  const Window* w = model().find(top);
  // An unknown handle gives an all-zero rect, which callers pass to monitorOf like any other rect.
  if (!w)
    return RECT{};
  return (w->style & WS_MINIMIZE) ? w->normalRect : w->rect;
}

// The parts of a window that ShowWindow and notifyChanged compare before and after a change. state
// keeps only the minimize and maximize bits.
struct Snapshot
{
  RECT rect;
  RECT client;
  DWORD state;
  bool visible;
};

Snapshot snapshot(const Window& w)
{
  // The client rect is captured separately because a style change can resize the client area while
  // the outer rect stays the same.
  return Snapshot{w.rect, model().clientRect(w.hwnd), w.style & (WS_MINIMIZE | WS_MAXIMIZE),
                  (w.style & WS_VISIBLE) != 0};
}

// Reports a change of position, size, state or z-order as the window manager does: with
// WM_WINDOWPOSCHANGED, whose default handling sends WM_SIZE and WM_MOVE; a top-level window that
// lands on a monitor of another DPI then gets WM_DPICHANGED.
void notifyChanged(HWND hwnd, const Snapshot& before, HWND insertAfter, UINT flags)
{
  // Callers make their change first and then call this. The window may already be gone by then, in
  // which case nothing is sent.
  Window* w = model().find(hwnd);
  if (!w)
    return;
  const Snapshot after = snapshot(*w);
  // SWP_NOMOVE is recomputed from the real positions, overriding the caller's flag. A SetWindowPos
  // to the same x and y without SWP_NOMOVE is therefore reported as no move, and no WM_MOVE
  // follows.
  if (after.rect.left == before.rect.left && after.rect.top == before.rect.top)
    flags |= SWP_NOMOVE;
  else
    flags &= ~SWP_NOMOVE;
  // A change of minimize or maximize state alone counts as a resize. That way WM_SIZE carries the
  // new SIZE_ type even when the rect is unchanged.
  const bool sized = after.client.right != before.client.right || after.client.bottom != before.client.bottom ||
                     after.rect.right - after.rect.left != before.rect.right - before.rect.left ||
                     after.rect.bottom - after.rect.top != before.rect.bottom - before.rect.top ||
                     after.state != before.state;
  if (sized)
  {
    flags &= ~SWP_NOSIZE;
    // needsPaint is what UpdateWindow checks and what BeginPaint clears.
    w->needsPaint = true;
  }
  else
  {
    flags |= SWP_NOSIZE;
  }
  if (after.visible && !before.visible)
    w->needsPaint = true;

  // The WINDOWPOS uses the window's rect in parent coordinates. It lives on this stack frame, so
  // it is valid only while the message is being handled.
  WINDOWPOS pos{hwnd,
                insertAfter,
                int(w->rect.left),
                int(w->rect.top),
                int(w->rect.right - w->rect.left),
                int(w->rect.bottom - w->rect.top),
                flags};
  ::SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));

  // The pointer is fetched again because the handler may have destroyed the window. Children and
  // minimized windows never receive WM_DPICHANGED.
  w = model().find(hwnd);
  if (!w || w->parent || (w->style & WS_MINIMIZE))
    return;
  bool found = false;
  const std::size_t index = model().monitorOf(w->rect, MONITOR_DEFAULTTONEAREST, &found);
  if (!found)
    return;
  const UINT dpi = model().monitors()[index].dpi;
  // For example, a move from a 96-dpi monitor to a 144-dpi one stores 144 before sending. A nested
  // notifyChanged from the handler then sees no difference and does not send again. The suggested
  // rect is the current rect, not rescaled.
  if (dpi != w->dpi)
  {
    w->dpi = dpi;
    RECT suggested = w->rect;
    ::SendMessageA(hwnd, WM_DPICHANGED, MAKEWPARAM(WORD(dpi), WORD(dpi)), reinterpret_cast<LPARAM>(&suggested));
  }
}

void placeInZOrder(Window& w, HWND insertAfter)
{
  auto& list = siblingsOf(w);
  // The window is removed first so it never appears twice. Example: [A,B,C], with C placed after
  // A, becomes [A,B] and then [A,C,B].
  list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
  if (insertAfter == HWND_BOTTOM)
  {
    list.push_back(w.hwnd);
    return;
  }
  // HWND_TOPMOST uses the same position as HWND_TOP; the topmost style bit itself is set in
  // setWindowPos.
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST)
  {
    list.insert(list.begin(), w.hwnd);
    return;
  }
  if (insertAfter == HWND_NOTOPMOST)
  {
    // The window goes just above the first sibling that is not topmost, which puts it below every
    // topmost sibling. If all siblings are topmost, it goes to the end. Every sibling must be
    // known to the model.
    auto it =
      std::find_if(list.begin(), list.end(), [](HWND h) { return !(model().find(h)->exStyle & WS_EX_TOPMOST); });
    list.insert(it, w.hwnd);
    return;
  }
  auto it = std::find(list.begin(), list.end(), insertAfter);
  // An insertAfter not found in the list, including the window itself (removed above), puts the
  // window at the top.
  list.insert(it == list.end() ? list.begin() : it + 1, w.hwnd);
}

BOOL setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
  Window* w = findOrFail(hwnd);
  if (!w)
    return FALSE;
  // Any insertAfter other than the four special values must be a sibling with the same parent.
  // This check runs before any state changes, so a failed call leaves the window untouched.
  if (!(flags & SWP_NOZORDER) && insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM && insertAfter != HWND_TOPMOST &&
      insertAfter != HWND_NOTOPMOST)
  {
    Window* after = model().find(insertAfter);
    if (!after || after->parent != w->parent)
    {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const Snapshot before = snapshot(*w);
  if (!(flags & SWP_NOMOVE))
  {
    // A move keeps the current size, and a resize is then applied from the new left and top.
    // Example: {10,10,110,60} with x=50, y=20, cx=200, cy=100 becomes {50,20,150,70} and then
    // {50,20,250,120}.
    const LONG width = w->rect.right - w->rect.left;
    const LONG height = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE))
  {
    // Negative sizes clamp to zero.
    w->rect.right = w->rect.left + std::max(0, cx);
    w->rect.bottom = w->rect.top + std::max(0, cy);
  }
  // normalRect follows the rect only while the window is restored. When the window is minimized or
  // maximized, SetWindowPos changes the current rect but not the one that SW_RESTORE returns to.
  if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
    w->normalRect = w->rect;
  if (!(flags & SWP_NOZORDER))
  {
    // Only top-level windows gain or lose WS_EX_TOPMOST; child z-order ignores the bit.
    if (!w->parent && insertAfter == HWND_TOPMOST)
      w->exStyle |= WS_EX_TOPMOST;
    if (!w->parent && insertAfter == HWND_NOTOPMOST)
      w->exStyle &= ~WS_EX_TOPMOST;
    placeInZOrder(*w, insertAfter);
  }
  if (flags & SWP_SHOWWINDOW)
    w->style |= WS_VISIBLE;
  // When both SWP_SHOWWINDOW and SWP_HIDEWINDOW are given, hide wins because it is applied last.
  if (flags & SWP_HIDEWINDOW)
    w->style &= ~WS_VISIBLE;
  notifyChanged(hwnd, before, insertAfter, flags);
  return TRUE;
}

// A child fills its parent's client rect. A top-level window takes the work area of the monitor
// nearest normalRect, grown by its frame. If no monitor is found, an all-zero work area is used.
RECT maximizedRect(const Window& w)
{
  if (w.parent)
    return model().clientRect(w.parent);
  bool found = false;
  const std::size_t index = model().monitorOf(w.normalRect, MONITOR_DEFAULTTONEAREST, &found);
  const RECT work = found ? model().monitors()[index].rcWork : RECT{};
  const RECT frame = win32::frameOf(w.style);
  return RECT{work.left - frame.left, work.top - frame.left, work.right + frame.right, work.bottom + frame.bottom};
}

// Sends the WM_SIZE and WM_MOVE that follow creation. A top-level window's origin is its client
// origin in screen coordinates. A child's origin is rect plus frame in parent coordinates.
// MAKELPARAM keeps 16 bits, so negative coordinates wrap.
void sendCreationMessages(HWND hwnd)
{
  const RECT client = model().clientRect(hwnd);
  ::SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  if (const Window* w = model().find(hwnd); w && w->parent)
  {
    const RECT frame = win32::frameOf(w->style);
    origin = POINT{w->rect.left + frame.left, w->rect.top + frame.top};
  }
  ::SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(origin.x), WORD(origin.y)));
}

// Maps each DC handle to its background mode. An entry exists only between BeginPaint and
// EndPaint, and SetBkMode fails for any DC missing from the map.
std::map<std::uintptr_t, int> bkModes;

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
  // Only the program's own module is known; any named module fails.
  if (moduleName)
  {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return kProgramModule;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT load)
{
  // The call is recorded before validation, so failed calls are logged too.
  model().record("LoadImageA", nullptr, {arg(instance), arg(name), type, cx, cy, load});
  if (type != IMAGE_ICON || !name || instance != kProgramModule)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE icon = model().loadIcon(name);
  if (!icon)
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
  return model().newBrush(color);
}

BOOL DeleteObject(HGDIOBJ object)
{
  return model().deleteBrush(object) ? TRUE : FALSE;
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass)
{
  // When consumeFailure returns true for this name, the call fails before validation and sets no
  // last error.
  if (model().consumeFailure("RegisterClassExA"))
    return 0;
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpszClassName ||
      !windowClass->lpfnWndProc)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& classes = model().classes();
  if (classes.count(windowClass->lpszClassName))
  {
    ::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  classes[windowClass->lpszClassName] =
    win32::WindowClass{windowClass->lpszClassName, windowClass->hInstance, windowClass->lpfnWndProc,
                       windowClass->hIcon,         windowClass->hCursor,   windowClass->hbrBackground};
  // The atom comes from the class count after insertion: the first class gets 0xC001 and the
  // second 0xC002.
  return ATOM(0xC000 + classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
  auto& classes = model().classes();
  if (!className || !classes.count(className))
  {
    ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Unregistering is refused while any window of the class still exists.
  if (!model().windowsOfClass(className).empty())
  {
    ::SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  classes.erase(className);
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, void*)
{
  model().record("CreateWindowExA", parent, {exStyle, arg(className), style, x, y, width, height});
  if (model().consumeFailure("CreateWindowExA"))
    return nullptr;
  const win32::WindowClass* windowClass = className ? model().windowClass(className) : nullptr;
  if (!windowClass)
  {
    ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // A parent is validated even without WS_CHILD, but it is kept only when WS_CHILD is set.
  if (parent && !model().find(parent))
  {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) && !parent)
  {
    ::SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }

  Window w;
  w.className = className;
  w.title = windowName ? windowName : "";
  w.proc = windowClass->proc;
  w.parent = (style & WS_CHILD) ? parent : nullptr;
  w.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  w.normalRect = w.rect;
  // A new window always starts restored, whatever minimize or maximize bits were passed;
  // WS_VISIBLE is kept.
  w.style = style & ~(WS_MINIMIZE | WS_MAXIMIZE);
  w.exStyle = exStyle;
  w.needsPaint = (style & WS_VISIBLE) != 0;
  // newWindow takes ownership of the Window, so the window is fetched back through its new handle.
  const HWND hwnd = model().newWindow(std::move(w));
  Window* created = model().find(hwnd);
  // A new window goes to the top of its siblings' z-order.
  siblingsOf(*created).insert(siblingsOf(*created).begin(), hwnd);
  if (!created->parent)
  {
    bool found = false;
    const std::size_t index = model().monitorOf(created->rect, MONITOR_DEFAULTTONEAREST, &found);
    // Only top-level windows get a DPI here; with no monitor found, USER_DEFAULT_SCREEN_DPI is
    // used.
    created->dpi = found ? model().monitors()[index].dpi : USER_DEFAULT_SCREEN_DPI;
  }

  // If WM_NCCREATE returns 0 or WM_CREATE returns -1, creation aborts. DestroyWindow still sends
  // WM_DESTROY and WM_NCDESTROY, and the call returns nullptr. Both messages carry zero
  // parameters.
  if (!::SendMessageA(hwnd, WM_NCCREATE, 0, 0) || ::SendMessageA(hwnd, WM_CREATE, 0, 0) == -1)
  {
    ::DestroyWindow(hwnd);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  sendCreationMessages(hwnd);
  // Each step re-checks the handle because the window procedure may destroy the window during
  // creation messages.
  if (model().find(hwnd) && (style & WS_VISIBLE))
    ::SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
  return model().find(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd)
{
  Window* w = findOrFail(hwnd);
  if (!w)
    return FALSE;
  // A nested DestroyWindow on a window already being destroyed, for example from its WM_DESTROY
  // handler, succeeds without sending anything again.
  if (w->destroying)
    return TRUE;
  model().record("DestroyWindow", hwnd, {});

  // This is an iterative depth-first walk. Children are pushed in reverse so they pop in list
  // order. Example: A with children [B,C], and B with [D], gives the preorder A,B,D,C.
  std::vector<HWND> preorder;
  std::vector<HWND> pending{hwnd};
  while (!pending.empty())
  {
    const HWND next = pending.back();
    pending.pop_back();
    Window* each = model().find(next);
    if (!each)
      continue;
    each->destroying = true;
    preorder.push_back(next);
    for (auto it = each->children.rbegin(); it != each->children.rend(); ++it)
      pending.push_back(*it);
  }
  // WM_DESTROY goes to parents before children; WM_NCDESTROY runs in reverse, giving C,D,B,A for
  // the example above.
  for (HWND each : preorder)
    if (model().find(each))
      ::SendMessageA(each, WM_DESTROY, 0, 0);
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it)
    if (model().find(*it))
      ::SendMessageA(*it, WM_NCDESTROY, 0, 0);
  // Only the root leaves its sibling list; descendants disappear together with their parents.
  if (Window* root = model().find(hwnd))
    unlink(*root);
  for (HWND each : preorder)
    model().eraseWindow(each);
  return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
  return model().find(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
  Window* w = model().find(hwnd);
  if (!w)
    return FALSE;
  // A window is visible only if it and every known ancestor have WS_VISIBLE.
  for (; w; w = model().find(w->parent))
    if (!(w->style & WS_VISIBLE))
      return FALSE;
  return TRUE;
}

BOOL IsIconic(HWND hwnd)
{
  Window* w = model().find(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd)
{
  Window* w = model().find(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd)
{
  Window* w = findOrFail(hwnd);
  return w ? w->parent : nullptr;
}

HWND GetDesktopWindow()
{
  return kDesktop;
}

HWND SetParent(HWND child, HWND newParent)
{
  model().record("SetParent", child, {arg(newParent)});
  if (model().consumeFailure("SetParent"))
    return nullptr;
  // Passing the desktop handle makes the child top-level.
  if (newParent == kDesktop)
    newParent = nullptr;
  Window* w = findOrFail(child);
  if (!w || (newParent && !findOrFail(newParent)))
    return nullptr;
  // Making a window the child of itself or of one of its descendants would form a cycle, so it is
  // rejected.
  if (newParent && isDescendant(newParent, child))
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HWND previous = w->parent ? w->parent : kDesktop;
  unlink(*w);
  w->parent = newParent;
  // The window goes to the top of its new siblings. Its WS_CHILD style and its rect are left as
  // they were.
  siblingsOf(*w).insert(siblingsOf(*w).begin(), child);
  return previous;
}

LONG GetWindowLongA(HWND hwnd, int index)
{
  Window* w = findOrFail(hwnd);
  if (!w)
    return 0;
  if (index == GWL_STYLE)
    return LONG(w->style);
  if (index == GWL_EXSTYLE)
    return LONG(w->exStyle);
  ::SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value)
{
  model().record("SetWindowLongA", hwnd, {index, value});
  Window* w = findOrFail(hwnd);
  if (!w)
    return 0;
  // Only GWL_STYLE and GWL_EXSTYLE are supported. The write sends no messages and does not touch
  // the rect or the z-order.
  DWORD* field = index == GWL_STYLE ? &w->style : (index == GWL_EXSTYLE ? &w->exStyle : nullptr);
  if (!field)
  {
    ::SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  const LONG previous = LONG(*field);
  *field = DWORD(value);
  return previous;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
  if (!findOrFail(hwnd) || !rect)
    return FALSE;
  *rect = model().screenRect(hwnd);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
  if (!findOrFail(hwnd) || !rect)
    return FALSE;
  *rect = model().clientRect(hwnd);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
  Window* w = findOrFail(hwnd);
  if (!w || !point)
    return FALSE;
  const RECT screen = model().screenRect(hwnd);
  // A minimized window has no frame offset, so its client origin is its window origin.
  const RECT frame = (w->style & WS_MINIMIZE) ? RECT{} : win32::frameOf(w->style);
  // Example: a screen left of 100 and a frame left of 8 turn x=5 into 113.
  point->x += screen.left + frame.left;
  point->y += screen.top + frame.top;
  return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL)
{
  if (!rect)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // frameOf gives the thickness of each side. Example: {0,0,640,480} with frame {8,31,8,8} becomes
  // {-8,-31,648,488}. The menu argument is ignored.
  const RECT frame = win32::frameOf(style);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
  model().record("SetWindowPos", hwnd, {arg(insertAfter), x, y, cx, cy, flags});
  if (model().consumeFailure("SetWindowPos"))
    return FALSE;
  return setWindowPos(hwnd, insertAfter, x, y, cx, cy, flags);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
  model().record("MoveWindow", hwnd, {x, y, width, height, repaint});
  if (model().consumeFailure("MoveWindow"))
    return FALSE;
  // SWP_NOZORDER means the nullptr insertAfter is never checked. SWP_NOREDRAW only travels on in
  // the WINDOWPOS flags.
  return setWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND hwnd, int command)
{
  model().record("ShowWindow", hwnd, {command});
  Window* w = findOrFail(hwnd);
  if (!w)
    return FALSE;
  const bool wasVisible = (w->style & WS_VISIBLE) != 0;
  const Snapshot before = snapshot(*w);

  // Restoring clears both the minimize and maximize bits and returns to normalRect.
  auto restore = [w] {
    w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    w->rect = w->normalRect;
  };
  auto maximize = [w] {
    // normalRect is saved only from the restored state. Maximizing a minimized window therefore
    // keeps the rect from before it was minimized.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
      w->normalRect = w->rect;
    w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
    w->rect = maximizedRect(*w);
  };
  // Minimizing is idempotent. It records whether the window was maximized, so that SW_RESTORE can
  // return to that state.
  auto minimize = [w] {
    if (w->style & WS_MINIMIZE)
      return;
    if (!(w->style & WS_MAXIMIZE))
      w->normalRect = w->rect;
    w->restoreToMaximized = (w->style & WS_MAXIMIZE) != 0;
    w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
    w->rect = RECT{kMinimizedOrigin, kMinimizedOrigin, kMinimizedOrigin + 160, kMinimizedOrigin + 28};
  };

  // An unknown command fails before any message is sent. SW_HIDE clears only visibility and keeps
  // the rect and state.
  switch (command)
  {
    case SW_HIDE:
      w->style &= ~WS_VISIBLE;
      break;
    case SW_SHOWNORMAL:
      restore();
      w->style |= WS_VISIBLE;
      break;
    case SW_RESTORE:
      // A window that was maximized before it was minimized returns to a maximized rect,
      // recomputed from normalRect's monitor.
      if ((w->style & WS_MINIMIZE) && w->restoreToMaximized)
      {
        w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
        w->rect = maximizedRect(*w);
      }
      else
      {
        restore();
      }
      w->style |= WS_VISIBLE;
      break;
    case SW_SHOWMAXIMIZED:
      maximize();
      w->style |= WS_VISIBLE;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      minimize();
      w->style |= WS_VISIBLE;
      break;
    case SW_SHOW:
    case SW_SHOWNOACTIVATE:
      w->style |= WS_VISIBLE;
      break;
    default:
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }

  const bool visible = (w->style & WS_VISIBLE) != 0;
  // WM_SHOWWINDOW is sent only when visibility flips, and before WM_WINDOWPOSCHANGED.
  if (visible != wasVisible)
    ::SendMessageA(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  // The handler of WM_SHOWWINDOW may destroy the window.
  w = model().find(hwnd);
  if (!w)
    return wasVisible ? TRUE : FALSE;
  const Snapshot after = snapshot(*w);
  const bool changed = std::memcmp(&after.rect, &before.rect, sizeof(RECT)) != 0 || after.state != before.state ||
                       after.visible != before.visible;
  if (changed)
    notifyChanged(hwnd, before, nullptr,
                  SWP_NOZORDER | SWP_NOACTIVATE | (visible && !wasVisible ? SWP_SHOWWINDOW : 0) |
                    (!visible && wasVisible ? SWP_HIDEWINDOW : 0));
  // The return value is the previous visibility, not whether the call succeeded.
  return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd)
{
  Window* w = findOrFail(hwnd);
  if (!w)
    return FALSE;
  // WM_PAINT is sent at once, and only if something is pending and the window and all its
  // ancestors are visible.
  if (w->needsPaint && IsWindowVisible(hwnd))
    ::SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HWND SetActiveWindow(HWND hwnd)
{
  if (!findOrFail(hwnd))
    return nullptr;
  // The old window gets WA_INACTIVE with the new handle. The model then records the new active
  // window before WA_ACTIVE is sent with the previous handle. An unknown previous window gets no
  // message.
  const HWND previous = model().activeWindow();
  if (previous == hwnd)
    return previous;
  if (model().find(previous))
    ::SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  model().setActive(hwnd);
  ::SendMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  return previous;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  Window* w = model().find(hwnd);
  if (!w)
    return 0;
  switch (message)
  {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of wParam are masked off before the SC_ commands are compared.
      switch (wParam & 0xFFF0)
      {
        case SC_CLOSE:
          ::SendMessageA(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MAXIMIZE:
          ::ShowWindow(hwnd, SW_MAXIMIZE);
          break;
        case SC_MINIMIZE:
          ::ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ::ShowWindow(hwnd, SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    // This case is where SetWindowPos and ShowWindow produce WM_SIZE and WM_MOVE. A procedure that
    // handles WM_WINDOWPOSCHANGED without calling DefWindowProcA gets neither.
    case WM_WINDOWPOSCHANGED:
    {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos)
        return 0;
      if (!(pos->flags & SWP_NOSIZE))
      {
        const WPARAM type =
          (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : ((w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED);
        const RECT client = model().clientRect(hwnd);
        ::SendMessageA(hwnd, WM_SIZE, type, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
      }
      // The window is fetched again because the WM_SIZE handler may have destroyed it.
      w = model().find(hwnd);
      if (w && !(pos->flags & SWP_NOMOVE))
      {
        const RECT frame = (w->style & WS_MINIMIZE) ? RECT{} : win32::frameOf(w->style);
        POINT origin{w->rect.left + frame.left, w->rect.top + frame.top};
        // A child reports rect plus frame in parent coordinates; a top-level window reports its
        // screen client origin.
        if (!w->parent)
        {
          origin = POINT{0, 0};
          ::ClientToScreen(hwnd, &origin);
        }
        ::SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(origin.x), WORD(origin.y)));
      }
      return 0;
    }
    case WM_APPCOMMAND:
      // WM_APPCOMMAND bubbles up through the parents; a top-level window ends the chain with 0.
      if (w->parent)
        return ::SendMessageA(w->parent, WM_APPCOMMAND, wParam, lParam);
      return 0;
    case WM_PAINT:
    {
      // BeginPaint clears needsPaint, which validates the window.
      PAINTSTRUCT paint{};
      ::BeginPaint(hwnd, &paint);
      ::EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // An unknown handle returns 0, sets the last error and records nothing. Every other message is
  // recorded and then delivered synchronously to the window's proc.
  Window* w = findOrFail(hwnd);
  if (!w)
    return 0;
  model().recordMessage(win32::Message{hwnd, message, wParam, lParam});
  return w->proc(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode)
{
  model().record("PostQuitMessage", nullptr, {exitCode});
  // The quit code is always stored; the Qt loop is told to exit only when an application object
  // exists.
  model().setQuitCode(exitCode);
  // The quit message reaches the thread's event loop after the messages already queued.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
      app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
  Window* w = findOrFail(hwnd);
  if (!w || !paint)
    return nullptr;
  w->needsPaint = false;
  // The DC handle is the window handle plus one. Two BeginPaint calls on one window therefore
  // share a DC, and the second resets its mode.
  const HDC dc = reinterpret_cast<HDC>(reinterpret_cast<std::uintptr_t>(hwnd) + 1);
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  // The paint rect is always the whole client area.
  paint->rcPaint = model().clientRect(hwnd);
  bkModes[reinterpret_cast<std::uintptr_t>(dc)] = kDefaultBkMode;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
  // The DC's mode is forgotten even if the window is gone; the result only says whether the window
  // still exists.
  if (paint)
    bkModes.erase(reinterpret_cast<std::uintptr_t>(paint->hdc));
  return model().find(hwnd) ? TRUE : FALSE;
}

int SetBkMode(HDC dc, int mode)
{
  model().record("SetBkMode", nullptr, {arg(dc), mode});
  auto it = bkModes.find(reinterpret_cast<std::uintptr_t>(dc));
  // Only modes 1 and 2 are accepted, and only on a DC that is currently painting.
  if (it == bkModes.end() || (mode != 1 && mode != 2))
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int previous = it->second;
  it->second = mode;
  return previous;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags)
{
  bool found = false;
  const std::size_t index = model().monitorOf(placementRect(hwnd), flags, &found);
  return found ? model().monitorHandle(index) : nullptr;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info)
{
  // cbSize must match one of the two structure sizes; only the larger one receives the device
  // name.
  const win32::Monitor* m = model().monitorAt(monitor);
  if (!m || !info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA)))
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = m->rcMonitor;
  info->rcWork = m->rcWork;
  info->dwFlags = m->primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA))
  {
    auto* extended = static_cast<MONITORINFOEXA*>(info);
    std::memset(extended->szDevice, 0, sizeof extended->szDevice);
    // The buffer is zeroed and at most CCHDEVICENAME-1 characters are copied, so the name stays
    // terminated and longer names are cut.
    std::strncpy(extended->szDevice, m->device.c_str(), CCHDEVICENAME - 1);
  }
  return TRUE;
}

UINT GetDpiForWindow(HWND hwnd)
{
  if (!model().find(hwnd))
    return 0;
  bool found = false;
  // The result comes from placementRect, not the stored dpi field, so a child reports its root's
  // monitor.
  const std::size_t index = model().monitorOf(placementRect(hwnd), MONITOR_DEFAULTTONEAREST, &found);
  return found ? model().monitors()[index].dpi : USER_DEFAULT_SCREEN_DPI;
}

int GetSystemMetrics(int index)
{
  const win32::Monitor* primary = nullptr;
  // If several monitors are marked primary, the last one wins. With none, every metric is 0, and
  // unknown indexes also give 0.
  for (const win32::Monitor& m : model().monitors())
    if (m.primary)
      primary = &m;
  if (!primary)
    return 0;
  switch (index)
  {
    case SM_CXSCREEN:
      return primary->rcMonitor.right - primary->rcMonitor.left;
    case SM_CYSCREEN:
      return primary->rcMonitor.bottom - primary->rcMonitor.top;
    case SM_CXFULLSCREEN:
      return primary->rcWork.right - primary->rcWork.left;
    case SM_CYFULLSCREEN:
      return primary->rcWork.bottom - primary->rcWork.top - kCaption;
    default:
      return 0;
  }
}

int MulDiv(int number, int numerator, int denominator)
{
  if (denominator == 0)
    return -1;
  // The product is taken in 64 bits and rounded half away from zero. MulDiv(7,1,2) gives (7+1)/2 =
  // 4, and MulDiv(-7,1,2) gives -4. A zero denominator or an out-of-range result gives -1.
  const long long product = static_cast<long long>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const long long magnitude = (std::llabs(product) + std::llabs(static_cast<long long>(denominator)) / 2) /
                              std::llabs(static_cast<long long>(denominator));
  const long long result = negative ? -magnitude : magnitude;
  if (result > INT_MAX || result < INT_MIN)
    return -1;
  return int(result);
}

int ShowCursor(BOOL show)
{
  model().record("ShowCursor", nullptr, {show});
  // The result is whatever count the model returns after the change.
  return model().moveCursorCount(show ? 1 : -1);
}

HANDLE GetPropA(HWND hwnd, LPCSTR name)
{
  // GetPropA and RemovePropA use a plain lookup and set no last error, while SetPropA does set it.
  // Props are keyed by name, and SetPropA overwrites an existing value.
  Window* w = model().find(hwnd);
  if (!w || !name)
    return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data)
{
  Window* w = findOrFail(hwnd);
  if (!w || !name)
    return FALSE;
  w->props[name] = data;
  return TRUE;
}

HANDLE RemovePropA(HWND hwnd, LPCSTR name)
{
  Window* w = model().find(hwnd);
  if (!w || !name)
    return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end())
    return nullptr;
  HANDLE data = it->second;
  w->props.erase(it);
  return data;
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target)
{
  model().record("RegisterDragDrop", hwnd, {arg(target)});
  if (!model().find(hwnd))
    return DRAGDROP_E_INVALIDHWND;
  if (!target)
    return E_INVALIDARG;
  // One target per window, kept as a window property under a fixed name. Registration holds one
  // reference, which RevokeDragDrop releases.
  if (::GetPropA(hwnd, "OleDropTargetInterface"))
    return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  ::SetPropA(hwnd, "OleDropTargetInterface", target);
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd)
{
  model().record("RevokeDragDrop", hwnd, {});
  if (!model().find(hwnd))
    return DRAGDROP_E_INVALIDHWND;
  auto* target = static_cast<IDropTarget*>(::RemovePropA(hwnd, "OleDropTargetInterface"));
  if (!target)
    return DRAGDROP_E_NOTREGISTERED;
  target->Release();
  return S_OK;
}

HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases)
{
  model().record("CoLockObjectExternal", nullptr, {arg(object), lock, lastUnlockReleases});
  if (!object)
    return E_INVALIDARG;
  auto& locks = model().locks();
  // Each lock adds a reference and increments the count. Unlocking an object with no count returns
  // S_OK without calling Release. lastUnlockReleases is only recorded.
  if (lock)
  {
    object->AddRef();
    ++locks[object];
    return S_OK;
  }
  auto it = locks.find(object);
  if (it == locks.end() || it->second == 0)
    return S_OK;
  if (--it->second == 0)
    locks.erase(it);
  object->Release();
  return S_OK;
}

BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC callback, LPARAM data)
{
  if (!callback)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The count taken before the loop, together with the live size check, means a callback that
  // changes the monitor list neither reads past its end nor visits added monitors. A FALSE from
  // the callback stops the walk, but the call still returns TRUE.
  const std::size_t count = model().monitors().size();
  for (std::size_t i = 0; i < count && i < model().monitors().size(); ++i)
  {
    RECT rect = model().monitors()[i].rcMonitor;
    if (!callback(model().monitorHandle(i), nullptr, &rect, data))
      break;
  }
  return TRUE;
}
