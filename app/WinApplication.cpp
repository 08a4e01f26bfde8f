/*
 * Hosts the player's windows in one native main window: createWindows registers the two window
 * classes, creates the main window and the MPV child at its client size, then reparents the
 * cover's and the web view's Qt windows into it. The static window procedure turns move, resize
 * and destroy messages into signals and passes keys, media commands and DPI changes to the web
 * window. fullScreen, wasMaximized and the saved style and rectangle carry the state that
 * setWindowStates writes and actualWindowStates reads.
 */
#include "app/WinApplication.h"

#include "app/Controllers.h"
#include "app/PlayerCoverController.h"
#include "app/WebController.h"
#include "core/Log.h"
#include "core/RuntimeException.h"
#include "platform/win32/QtWindowHandle.h"

#include <QQuickWindow>

#include <cstdio>

namespace
{

constexpr const char* kMainClass = "Dorv";
constexpr const char* kInnerClass = "Dorv Inner";
constexpr const char* kBackgroundColour = "#000000";
// The style bits that make a window a pop-up or a child.
constexpr DWORD kWindowKindBits = WS_POPUP | WS_CHILD;

// Reads kBackgroundColour as three two-digit hex bytes; a byte that does not parse stays 0. Both
// window classes share this one brush.
HBRUSH backgroundBrush()
{
  unsigned red = 0;
  unsigned green = 0;
  unsigned blue = 0;
  std::sscanf(kBackgroundColour, "#%02x%02x%02x", &red, &green, &blue);
  return CreateSolidBrush(RGB(BYTE(red), BYTE(green), BYTE(blue)));
}

// The media commands that reach the web window as media keys.
bool isForwardedAppCommand(short command)
{
  // The first range is next track, previous track, stop and play/pause; the second is play, pause,
  // record, fast forward, rewind, channel up and channel down.
  return (command >= APPCOMMAND_MEDIA_NEXTTRACK && command <= APPCOMMAND_MEDIA_PLAY_PAUSE) ||
         (command >= APPCOMMAND_MEDIA_PLAY && command <= APPCOMMAND_MEDIA_CHANNEL_DOWN);
}

// Called by EnumDisplayMonitors once per monitor, with the list passed in data; returning TRUE
// keeps the enumeration going.
BOOL collectMonitor(HMONITOR, HDC, RECT* rect, LPARAM data)
{
  auto* rects = reinterpret_cast<QList<Rect>*>(data);
  rects->append(
    Rect{double(rect->left), double(rect->top), double(rect->right - rect->left), double(rect->bottom - rect->top)});
  return TRUE;
}

}  // namespace

WinApplication::WinApplication(int& argc, char** argv) : Application(argc, argv)
{
}

// The drop target is revoked while webWindow is still set, and the MPV child is destroyed before
// the main window.
WinApplication::~WinApplication()
{
  revokeDropTarget();
  if (mpvWindow)
    DestroyWindow(mpvWindow);
  if (mainWindow)
    DestroyWindow(mainWindow);
}

LRESULT WinApplication::mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // A static procedure has no this: messages that arrive while the application is not a
  // WinApplication get default handling.
  auto* app = dynamic_cast<WinApplication*>(Application::instance());
  if (!app)
    return DefWindowProcA(hwnd, message, wParam, lParam);

  switch (message)
  {
    case WM_DESTROY:
      // Written while the window still holds the state that is saved. The event loop ends on the
      // quit message with the program's normal exit code.
      app->savePendingAppearance();
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      Q_EMIT app->windowFrameChanged(app->windowGeometry());
      return 0;
    case WM_SIZE:
      app->onResized(wParam, lParam);
      // SIZE_RESTORED also arrives when setWindowStates shows the borderless window normally, so
      // the full-screen flag decides between FullScreen and Windowed.
      switch (wParam)
      {
        case SIZE_MAXIMIZED:
          Q_EMIT app->visibilityChanged(QWindow::Maximized);
          break;
        case SIZE_MINIMIZED:
          Q_EMIT app->visibilityChanged(QWindow::Minimized);
          break;
        case SIZE_RESTORED:
          Q_EMIT app->visibilityChanged(app->fullScreen ? QWindow::FullScreen : QWindow::Windowed);
          Q_EMIT app->windowFrameChanged(app->windowGeometry());
          break;
        default:
          break;
      }
      return 0;
    case WM_PAINT:
    {
      // BeginPaint and EndPaint validate the update region, so WM_PAINT does not keep repeating.
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      SetBkMode(dc, TRANSPARENT);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ACTIVATEAPP:
      SetActiveWindow(app->mainWindow);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // Keys that reach the main window all go to the web window, which is activated first; none
      // get default handling.
      app->forwardKeyMessage(message, wParam, lParam);
      return 0;
    case WM_DPICHANGED:
      app->forwardDpiChange(wParam);
      return 0;
    case WM_APPCOMMAND:
      // Only media commands sent for the main window itself go on; returning 1 marks them handled,
      // and anything else gets default handling.
      if (reinterpret_cast<HWND>(wParam) == app->mainWindow && isForwardedAppCommand(GET_APPCOMMAND_LPARAM(lParam)))
      {
        app->forwardAppCommand(lParam);
        return 1;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

void WinApplication::registerWindowClasses()
{
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const HBRUSH background = backgroundBrush();

  WNDCLASSEXA mainClass{};
  mainClass.cbSize = sizeof mainClass;
  mainClass.lpfnWndProc = &WinApplication::mainWindowProc;
  mainClass.hInstance = instance;
  mainClass.hIcon = static_cast<HICON>(LoadImageA(instance, "IDI_ICON1", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  mainClass.hbrBackground = background;
  mainClass.lpszClassName = kMainClass;
  if (!RegisterClassExA(&mainClass))
    throw RuntimeException(QStringLiteral("Failed to register main window class"));

  WNDCLASSEXA innerClass{};
  innerClass.cbSize = sizeof innerClass;
  innerClass.lpfnWndProc = &DefWindowProcA;
  innerClass.hInstance = instance;
  innerClass.hbrBackground = background;
  innerClass.lpszClassName = kInnerClass;
  if (!RegisterClassExA(&innerClass))
    throw RuntimeException(QStringLiteral("Failed to register inner window class"));
}

void WinApplication::embedWindow(HWND child)
{
  const DWORD style = DWORD(GetWindowLongA(child, GWL_STYLE));
  // The popup and child bits are cleared and WS_CHILD set, so a top-level Qt window, whichever of
  // the two it had, becomes a child inside the main window's client area.
  SetWindowLongA(child, GWL_STYLE, LONG((style & ~kWindowKindBits) | WS_CHILD));
  SetParent(child, mainWindow);
  ShowWindow(child, SW_SHOW);
  UpdateWindow(child);
}

void WinApplication::createWindows()
{
  registerWindowClasses();

  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const QByteArray title = applicationName().toLocal8Bit();
  // The children are sized from the client area read after restoreAppearance, not from the 300 by
  // 400 given here.
  mainWindow = CreateWindowExA(0, kMainClass, title.constData(), WS_OVERLAPPEDWINDOW, 100, 100, 300, 400, nullptr,
                               nullptr, instance, nullptr);
  if (!mainWindow)
    throw RuntimeException(QStringLiteral("Failed to create main window"));

  restoreAppearance();
  UpdateWindow(mainWindow);
  RECT client{};
  GetClientRect(mainWindow, &client);
  const int width = client.right;
  const int height = client.bottom;

  mpvWindow = CreateWindowExA(WS_EX_TRANSPARENT, kInnerClass, "", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                              mainWindow, nullptr, instance, nullptr);
  if (!mpvWindow)
    throw RuntimeException(QStringLiteral("Failed to create MPV window"));

  if (QWindow* cover = loadCoverWindow())
  {
    coverWindow = nativeWindowHandle(cover);
    embedWindow(coverWindow);
    SetWindowPos(coverWindow, HWND_BOTTOM, 0, 0, width, height, 0);
    UpdateWindow(coverWindow);
  }

  if (QWindow* web = loadWebWindow())
  {
    // The web window is a top-level Qt window when its native handle and drop target are read, and
    // frameless only afterwards.
    web->setFlags(Qt::Window);
    webWindow = nativeWindowHandle(web);

    // The drop target that the platform window registered for the top-level window; it must
    // keep serving the window once it is a child.
    if (auto* target = static_cast<IDropTarget*>(GetPropA(webWindow, "OleDropTargetInterface")))
    {
      // The reference added here keeps the target alive across revokeDropTarget, which releases
      // only a target held before.
      target->AddRef();
      revokeDropTarget();
      dropTarget = target;
    }

    web->setFlags(Qt::FramelessWindowHint);
    embedWindow(webWindow);
    MoveWindow(webWindow, 0, 0, width, height, TRUE);
    UpdateWindow(webWindow);

    if (dropTarget)
    {
      // The same target is registered on the child window, and CoLockObjectExternal holds it until
      // revokeDropTarget unlocks it.
      RegisterDragDrop(webWindow, dropTarget);
      CoLockObjectExternal(dropTarget, TRUE, TRUE);
    }

    // WM_DPICHANGED carries the x and y DPI in its low and high words; both get the main window's
    // DPI so the Qt windows scale to it.
    const UINT dpi = GetDpiForWindow(mainWindow);
    forwardDpiChange(MAKEWPARAM(WORD(dpi), WORD(dpi)));
  }
}

QWindow* WinApplication::loadCoverWindow()
{
  if (const auto cover = controllers() ? controllers()->playerCoverController() : nullptr)
    return cover->window();
  return nullptr;
}

QWindow* WinApplication::loadWebWindow()
{
  if (const auto web = controllers() ? controllers()->webController() : nullptr)
    return web->window();
  return nullptr;
}

QWindow::Visibility WinApplication::actualVisibility() const
{
  if (IsIconic(mainWindow))
    return QWindow::Minimized;
  if (fullScreen)
    return QWindow::FullScreen;
  if (IsZoomed(mainWindow))
    return QWindow::Maximized;
  return QWindow::Windowed;
}

void WinApplication::setVisibility(QWindow::Visibility visibility)
{
  // An empty set, for Hidden, AutomaticVisibility and Windowed, leaves full screen and shows the
  // window normally; any other visibility changes nothing.
  Qt::WindowStates states;
  switch (visibility)
  {
    case QWindow::Hidden:
    case QWindow::AutomaticVisibility:
    case QWindow::Windowed:
      break;
    case QWindow::Minimized:
      states = Qt::WindowMinimized;
      break;
    case QWindow::Maximized:
      states = Qt::WindowMaximized;
      break;
    case QWindow::FullScreen:
      states = Qt::WindowFullScreen;
      break;
    default:
      return;
  }
  setWindowStates(states);
}

Rect WinApplication::windowGeometry() const
{
  POINT origin{0, 0};
  ClientToScreen(mainWindow, &origin);
  RECT client{};
  GetClientRect(mainWindow, &client);
  return Rect{double(origin.x), double(origin.y), double(client.right - client.left),
              double(client.bottom - client.top)};
}

void WinApplication::positionVideo(const QString& position, double width, double height, double edgeGutterX,
                                   double edgeGutterY, bool stackedAbove)
{
  const int dpi = int(GetDpiForWindow(mainWindow));
  // MulDiv rounds the scaled value: at 144 DPI a width of 640 becomes 640*144/96 = 960. The
  // fraction is cut before scaling, and -1 for width or height passes unscaled.
  const auto scale = [dpi](double value) { return double(MulDiv(int(value), dpi, USER_DEFAULT_SCREEN_DPI)); };
  Application::positionVideo(position, width == -1 ? -1 : scale(width), height == -1 ? -1 : scale(height),
                             scale(edgeGutterX), scale(edgeGutterY), stackedAbove);
}

Rect WinApplication::availableGeometry() const
{
  // The size of a full-screen window's client area on the primary monitor, placed at 0,0 whatever
  // monitor holds the window.
  return Rect{0, 0, double(GetSystemMetrics(SM_CXFULLSCREEN)), double(GetSystemMetrics(SM_CYFULLSCREEN))};
}

void WinApplication::setWindowGeometry(const Rect& rect)
{
  RECT frame{LONG(rect.x), LONG(rect.y), LONG(rect.x + rect.width), LONG(rect.y + rect.height)};
  // The rectangle is taken as the client area and grown by the frame of the current style, without
  // a menu.
  AdjustWindowRect(&frame, DWORD(GetWindowLongA(mainWindow, GWL_STYLE)), FALSE);
  MoveWindow(mainWindow, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
}

QString WinApplication::screenName() const
{
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  // The device name of the monitor holding most of the window, the primary one when none does;
  // empty when the monitor cannot be read.
  if (!GetMonitorInfoA(MonitorFromWindow(mainWindow, MONITOR_DEFAULTTOPRIMARY), &info))
    return QString();
  return QString::fromLocal8Bit(info.szDevice);
}

void WinApplication::setScreen(const QString&)
{
}

Qt::WindowStates WinApplication::actualWindowStates() const
{
  Qt::WindowStates states;
  if (fullScreen)
  {
    states |= Qt::WindowFullScreen;
    if (wasMaximized)
      states |= Qt::WindowMaximized;
  }
  if (IsIconic(mainWindow))
    states |= Qt::WindowMinimized;
  if (IsZoomed(mainWindow))
    states |= Qt::WindowMaximized;
  return states;
}

void WinApplication::setWindowStates(Qt::WindowStates states)
{
  // The flag is set first, so WM_SIZE messages sent during the changes below already see the new
  // full-screen state.
  const bool was = fullScreen;
  fullScreen = states.testFlag(Qt::WindowFullScreen);

  if (!was)
  {
    // Remember the last window that was not full screen, restored from maximized first.
    wasMaximized = IsZoomed(mainWindow);
    if (wasMaximized)
      SendMessageA(mainWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    // Only a window that is not already full screen is saved, so the borderless style and monitor
    // rectangle never overwrite the state to return to.
    savedStyle = GetWindowLongA(mainWindow, GWL_STYLE);
    savedExStyle = GetWindowLongA(mainWindow, GWL_EXSTYLE);
    GetWindowRect(mainWindow, &savedRect);
  }

  const UINT flags = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER;
  if (fullScreen)
  {
    // Caption and sizing frame are removed, and the window covers the whole monitor it mostly lies
    // on, taskbar area included.
    SetWindowLongA(mainWindow, GWL_STYLE, LONG(DWORD(savedStyle) & ~(WS_CAPTION | WS_THICKFRAME)));
    SetWindowLongA(
      mainWindow, GWL_EXSTYLE,
      LONG(DWORD(savedExStyle) & ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& area = info.rcMonitor;
    SetWindowPos(mainWindow, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, flags);
    ShowWindow(mainWindow, SW_SHOWNORMAL);
    // The signal goes out only on entering; a full-screen window asked for full screen again only
    // gets the monitor rectangle reapplied.
    if (!was)
      Q_EMIT visibilityChanged(QWindow::FullScreen);
    return;
  }

  // Leaving full screen, or a change outside it: the saved style and rectangle come back, and a
  // window that was maximized is maximized again before the requested state is shown.
  SetWindowLongA(mainWindow, GWL_STYLE, savedStyle);
  SetWindowLongA(mainWindow, GWL_EXSTYLE, savedExStyle);
  SetWindowPos(mainWindow, nullptr, savedRect.left, savedRect.top, savedRect.right - savedRect.left,
               savedRect.bottom - savedRect.top, flags);
  if (wasMaximized)
    SendMessageA(mainWindow, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  if (states.testFlag(Qt::WindowMaximized))
  {
    ShowWindow(mainWindow, SW_SHOWMAXIMIZED);
  }
  else if (states.testFlag(Qt::WindowMinimized))
  {
    ShowWindow(mainWindow, SW_SHOWMINIMIZED);
  }
  else
  {
    ShowWindow(mainWindow, SW_SHOWNORMAL);
    if (was)
      Q_EMIT visibilityChanged(QWindow::Windowed);
  }
}

bool WinApplication::staysOnTop() const
{
  return (DWORD(GetWindowLongA(mainWindow, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0;
}

void WinApplication::applyStaysOnTop(bool on)
{
  SetWindowPos(mainWindow, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

quintptr WinApplication::videoWindowHandle()
{
  logDebug("Setting up MPV with parent window %p", static_cast<const void*>(mpvWindow));
  return reinterpret_cast<quintptr>(mpvWindow);
}

void WinApplication::placeVideo(const Rect& rect, bool stackedAbove)
{
  const int x = int(rect.x);
  const int y = int(rect.y);
  const int width = int(rect.width);
  const int height = int(rect.height);
  MoveWindow(mpvWindow, x, y, width, height, TRUE);
  MoveWindow(coverWindow, x, y, width, height, TRUE);

  if (stackedAbove == videoStackedAbove)
    return;
  videoStackedAbove = stackedAbove;
  // Above: the MPV and cover windows become children of the web window, at its top; below:
  // children of the main window, at the bottom, under the web window.
  const HWND parent = stackedAbove ? webWindow : mainWindow;
  const HWND order = stackedAbove ? HWND_TOP : HWND_BOTTOM;
  SetParent(mpvWindow, parent);
  SetParent(coverWindow, parent);
  SetWindowPos(mpvWindow, order, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(coverWindow, order, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

QList<Rect> WinApplication::screenRects() const
{
  QList<Rect> rects;
  EnumDisplayMonitors(nullptr, nullptr, &collectMonitor, reinterpret_cast<LPARAM>(&rects));
  return rects;
}

void WinApplication::showSystemCursor(bool visible)
{
  // ShowCursor moves a display counter up or down, and the cursor shows while it is zero or more,
  // so hide and show calls must pair.
  ShowCursor(visible ? TRUE : FALSE);
}

void WinApplication::onResized(WPARAM wParam, LPARAM lParam)
{
  // The web window gets the same WM_SIZE first, then the video is placed again in the new frame
  // with its current stacking, then the web window is sized to the client area.
  if (webWindow)
    SendMessageA(webWindow, WM_SIZE, wParam, lParam);
  RECT client{};
  GetClientRect(mainWindow, &client);
  if (mpvWindow)
    placeVideo(videoRect(windowGeometry()), videoStackedAbove);
  if (webWindow)
    MoveWindow(webWindow, 0, 0, client.right, client.bottom, TRUE);
}

void WinApplication::forwardKeyMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
  // WM_ACTIVATE marks the web window active before each key, and SendMessageA waits until both
  // messages are handled.
  SendMessageA(webWindow, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(webWindow));
  SendMessageA(webWindow, message, wParam, lParam);
}

void WinApplication::forwardDpiChange(WPARAM wParam)
{
  // Each window gets its current screen rectangle as the suggested one, so it rescales without
  // moving; a window not yet created is skipped.
  for (HWND window : {webWindow, coverWindow})
  {
    if (!window)
      continue;
    RECT suggested{};
    GetWindowRect(window, &suggested);
    SendMessageA(window, WM_DPICHANGED, wParam, reinterpret_cast<LPARAM>(&suggested));
  }
}

void WinApplication::forwardAppCommand(LPARAM lParam)
{
  SendMessageA(webWindow, WM_APPCOMMAND, reinterpret_cast<WPARAM>(webWindow), lParam);
}

void WinApplication::revokeDropTarget()
{
  if (!dropTarget)
    return;
  // The external lock and the reference taken in createWindows are undone before the registration
  // is revoked; dropTarget is null afterwards, so a second call does nothing.
  CoLockObjectExternal(dropTarget, FALSE, TRUE);
  dropTarget->Release();
  RevokeDragDrop(webWindow);
  dropTarget = nullptr;
}
