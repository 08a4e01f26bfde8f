/*
 * Declares the window API as the Windows classes call it: the structs passed to the window
 * functions, the style, message and command constants, the word-packing helpers, the minimal COM
 * interfaces used for drag and drop, and the function prototypes. The constants carry the
 * platform's values, so code written against them reads the same here. WindowModel stores styles
 * and messages in these same values, and tests compare against them when they inspect the model.
 */
#pragma once
// Windowing: window classes and windows, messages, styles, placement, monitors and DPI, painting,
// window properties and drag-and-drop registration. The functions (WindowingFunctions.cpp) run
// over the in-memory window model of WindowModel.h; nothing reaches a real window system.
//
// Threads: the window functions belong to the thread that created the windows (the GUI thread).

#include "platform/win32/Win32Types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// As on the platform, callers set cbSize to sizeof(WNDCLASSEXA) before passing the record to
// RegisterClassExA.
struct WNDCLASSEXA
{
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// As on the platform, BeginPaint fills this record and EndPaint receives it back; rcPaint is the
// area to repaint, in client coordinates.
struct PAINTSTRUCT
{
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// Carries position and size as x, y, cx and cy, not as right and bottom edges.
struct WINDOWPOS
{
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

// As on the platform, cbSize tells GetMonitorInfoA whether it received a plain MONITORINFO or a
// MONITORINFOEXA; dwFlags carries MONITORINFOF_PRIMARY.
struct MONITORINFO
{
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
// Derives from MONITORINFO so a pointer to it can be passed where MONITORINFO* is expected.
struct MONITORINFOEXA : MONITORINFO
{
  CHAR szDevice[CCHDEVICENAME];
};

// --- window styles ---
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
// The model reads this bit as the minimized state: such a window has an empty client area and adds
// no frame offset to its children.
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
// Two bits, so a style with only WS_BORDER has a border but no caption; test it with (style &
// WS_CAPTION) == WS_CAPTION.
constexpr DWORD WS_CAPTION = WS_BORDER | WS_DLGFRAME;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Example: this is 0x00CF0000, which frameOf turns into an 8-pixel frame on each side and a
// 23-pixel caption.
constexpr DWORD WS_OVERLAPPEDWINDOW =
  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// Negative indices that select the style and extended style words in GetWindowLongA and
// SetWindowLongA.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

// --- SetWindowPos ---
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
// Pseudo-handles for the insertAfter argument of SetWindowPos rather than windows; HWND_TOP equals
// null.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

// As on the platform, these flags OR together; SWP_NOSIZE and SWP_NOMOVE tell SetWindowPos to
// ignore cx/cy and x/y.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// --- ShowWindow ---
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
// Shares the value 3 with SW_SHOWMAXIMIZED.
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// --- messages ---
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_APPCOMMAND = 0x0319;

// wParam values of WM_SIZE, naming the kind of size change.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM SIZE_MAXSHOW = 3;
constexpr WPARAM SIZE_MAXHIDE = 4;

// wParam values of WM_SYSCOMMAND, the ones WindowModel::userCommand sends.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// Device bits in the top four bits of the high word of a WM_APPCOMMAND lParam; the other 12 bits
// hold the command.
constexpr WORD FAPPCOMMAND_MOUSE = 0x8000;
constexpr WORD FAPPCOMMAND_KEY = 0;
constexpr WORD FAPPCOMMAND_OEM = 0x1000;
constexpr WORD FAPPCOMMAND_MASK = 0xF000;
constexpr short APPCOMMAND_VOLUME_MUTE = 8;
constexpr short APPCOMMAND_MEDIA_NEXTTRACK = 11;
constexpr short APPCOMMAND_MEDIA_PREVIOUSTRACK = 12;
constexpr short APPCOMMAND_MEDIA_STOP = 13;
constexpr short APPCOMMAND_MEDIA_PLAY_PAUSE = 14;
constexpr short APPCOMMAND_MEDIA_PLAY = 46;
constexpr short APPCOMMAND_MEDIA_PAUSE = 47;
constexpr short APPCOMMAND_MEDIA_RECORD = 48;
constexpr short APPCOMMAND_MEDIA_FAST_FORWARD = 49;
constexpr short APPCOMMAND_MEDIA_REWIND = 50;
constexpr short APPCOMMAND_MEDIA_CHANNEL_UP = 51;
constexpr short APPCOMMAND_MEDIA_CHANNEL_DOWN = 52;

// Take the 16-bit halves of the low 32 bits; any higher bits of a 64-bit value are dropped.
inline constexpr WORD LOWORD(std::uintptr_t value)
{
  return WORD(value & 0xFFFF);
}
inline constexpr WORD HIWORD(std::uintptr_t value)
{
  return WORD((value >> 16) & 0xFFFF);
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
  return WPARAM(DWORD(low) | (DWORD(high) << 16));
}
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
  return LPARAM(DWORD(low) | (DWORD(high) << 16));
}
// Clears the device bits from the high word. Example: lParam 0x800E0000 has high word 0x800E;
// masking off 0xF000 leaves 14, APPCOMMAND_MEDIA_PLAY_PAUSE, from the mouse.
inline constexpr short GET_APPCOMMAND_LPARAM(LPARAM lParam)
{
  return short(HIWORD(std::uintptr_t(lParam)) & ~FAPPCOMMAND_MASK);
}
inline constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
  // Red goes in the low byte and blue in the third: RGB(255, 0, 0) is 0x0000FF and RGB(0, 0, 255)
  // is 0xFF0000.
  return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}

// --- monitors, metrics, drawing, resources ---
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
// Fallbacks for a rectangle that meets no monitor. WindowModel::monitorOf picks the primary, the
// nearest, or for any other value none.
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;
// The DPI of 100% scale; Monitor uses it as its default.
constexpr UINT USER_DEFAULT_SCREEN_DPI = 96;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;

constexpr int TRANSPARENT = 1;

constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTSIZE = 0x0040;

// --- COM objects used for drag and drop ---
struct GUID
{
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
struct IDataObject;

// The protected non-virtual destructor keeps these interfaces from being deleted through a base
// pointer, so lifetime goes through AddRef and Release.
struct IUnknown
{
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

protected:
  ~IUnknown() = default;
};

struct IDropTarget : IUnknown
{
  // As on the platform, a drag calls DragEnter, then any DragOver, then Drop or DragLeave;
  // WindowModel::dropOn calls only DragEnter and then Drop.
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;

protected:
  ~IDropTarget() = default;
};

// --- window functions ---
HMODULE GetModuleHandleA(LPCSTR moduleName);
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT load);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ object);

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// As on the platform, x, y, width and height are in screen coordinates for a top-level window and
// in the parent's client coordinates for a child, matching Window::rect.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND newParent);
HWND GetDesktopWindow();
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND hwnd, int command);
BOOL UpdateWindow(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The window procedure runs before this returns, and its result is what SendMessageA returns.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
int SetBkMode(HDC dc, int mode);

using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
UINT GetDpiForWindow(HWND hwnd);
int GetSystemMetrics(int index);
// As on the platform, computes number * numerator / denominator for scaling. Example: MulDiv(100,
// 144, 96) is 150, a 100-pixel length at 150% DPI.
int MulDiv(int number, int numerator, int denominator);
// As on the platform, returns the display counter after the change.
int ShowCursor(BOOL show);

HANDLE GetPropA(HWND hwnd, LPCSTR name);
BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
HANDLE RemovePropA(HWND hwnd, LPCSTR name);
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);
