/*
 * Gives each QWindow a model window on first request and keeps it in a process-wide map from
 * QWindow to window handle and drop target. nativeWindowHandle registers the shared window class
 * once, creates the window with a style from the frame flag and visibility, and attaches a fresh
 * reference-counted drop target. The QWindow's destroyed signal later runs forget, which revokes
 * and destroys the window and drops the map's reference. The window procedure finds the QWindow by
 * handle to deliver media keys.
 */
#include "platform/win32/QtWindowHandle.h"

#include "platform/win32/WindowModel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>
#include <QWindow>

#include <map>

namespace
{

constexpr const char* kClassName = "Qt Window";

// The drop target a platform window registers for its window: counts references and drops.
class WindowDropTarget final : public IDropTarget
{
public:
  // Answers itself for any interface id, adding a reference each time.
  HRESULT QueryInterface(REFIID, void** object) override
  {
    if (!object)
      return E_INVALIDARG;
    *object = this;
    AddRef();
    return S_OK;
  }
  DWORD AddRef() override { return DWORD(++references); }
  DWORD Release() override
  {
    // Deletion happens only here, at the last reference; the private destructor keeps other code
    // from deleting it.
    const int left = --references;
    if (left == 0)
      delete this;
    return DWORD(left);
  }
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override
  {
    ++drops;
    return S_OK;
  }

  WindowDropTarget() { ++liveTargets; }
  int references = 1;  // the platform window's own
  int drops = 0;

  // Counts targets constructed and not yet destroyed.
  static inline int liveTargets = 0;

private:
  virtual ~WindowDropTarget() { --liveTargets; }
};

struct PlatformWindow
{
  QWindow* window = nullptr;
  HWND hwnd = nullptr;
  WindowDropTarget* dropTarget = nullptr;  // holds one reference
};

std::map<QWindow*, PlatformWindow>& platformWindows()
{
  static auto* const windows = new std::map<QWindow*, PlatformWindow>;
  return *windows;
}

QWindow* windowOf(HWND hwnd)
{
  // Linear search; null for a handle not made by nativeWindowHandle or already forgotten.
  for (auto& [window, platform] : platformWindows())
    if (platform.hwnd == hwnd)
      return window;
  return nullptr;
}

int mediaKey(short command)
{
  switch (command)
  {
    case APPCOMMAND_MEDIA_NEXTTRACK:
      return Qt::Key_MediaNext;
    case APPCOMMAND_MEDIA_PREVIOUSTRACK:
      return Qt::Key_MediaPrevious;
    case APPCOMMAND_MEDIA_STOP:
      return Qt::Key_MediaStop;
    case APPCOMMAND_MEDIA_PLAY_PAUSE:
      return Qt::Key_MediaTogglePlayPause;
    case APPCOMMAND_MEDIA_PLAY:
      return Qt::Key_MediaPlay;
    case APPCOMMAND_MEDIA_PAUSE:
      return Qt::Key_MediaPause;
    case APPCOMMAND_MEDIA_RECORD:
      return Qt::Key_MediaRecord;
    case APPCOMMAND_MEDIA_FAST_FORWARD:
      return Qt::Key_AudioForward;
    case APPCOMMAND_MEDIA_REWIND:
      return Qt::Key_AudioRewind;
    case APPCOMMAND_MEDIA_CHANNEL_UP:
      return Qt::Key_ChannelUp;
    case APPCOMMAND_MEDIA_CHANNEL_DOWN:
      return Qt::Key_ChannelDown;
    default:
      // Unmapped commands yield 0, which leaves the message to DefWindowProcA.
      return 0;
  }
}

LRESULT platformWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_APPCOMMAND)
  {
    const int key = mediaKey(GET_APPCOMMAND_LPARAM(lParam));
    QWindow* window = windowOf(hwnd);
    // Each command becomes a press followed by a release, both sent synchronously; the message
    // then counts as handled.
    if (key && window)
    {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &release);
      return TRUE;
    }
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void registerClass()
{
  // The model is asked first, so the class is registered only once however many windows are made.
  if (win32::WindowModel::instance().windowClass(kClassName))
    return;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = platformWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassExA(&windowClass);
}

void forget(QWindow* window)
{
  auto it = platformWindows().find(window);
  if (it == platformWindows().end())
    return;
  const HWND hwnd = it->second.hwnd;
  // The handle may already be gone, or null if creation failed.
  if (IsWindow(hwnd))
  {
    // Revokes only while the registered target is still its own, leaving a target registered by
    // other code in place.
    if (GetPropA(hwnd, "OleDropTargetInterface") == it->second.dropTarget)
      RevokeDragDrop(hwnd);
    DestroyWindow(hwnd);
  }
  // Drops the map's reference; the target is deleted now unless other references remain.
  if (it->second.dropTarget)
    it->second.dropTarget->Release();
  platformWindows().erase(it);
}

}  // namespace

HWND nativeWindowHandle(QWindow* window)
{
  if (!window)
    return nullptr;
  window->winId();
  auto it = platformWindows().find(window);
  if (it != platformWindows().end() && IsWindow(it->second.hwnd))
    return it->second.hwnd;
  // The destroyed connection is made only with a new map entry, so re-creating a lost window never
  // adds a second forget.
  if (it == platformWindows().end())
  {
    QObject::connect(window, &QObject::destroyed, [window] { forget(window); });
    it = platformWindows().emplace(window, PlatformWindow{window, nullptr, nullptr}).first;
  }

  registerClass();
  const DWORD style = ((window->flags() & Qt::FramelessWindowHint) ? WS_POPUP : WS_OVERLAPPEDWINDOW) | WS_CLIPSIBLINGS |
                      WS_CLIPCHILDREN | (window->isVisible() ? WS_VISIBLE : 0);
  const QRect g = window->geometry();
  const HWND hwnd = CreateWindowExA(0, kClassName, window->title().toLocal8Bit().constData(), style, g.x(), g.y(),
                                    g.width(), g.height(), nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  it->second.hwnd = hwnd;
  // A re-created window replaces its target, and the old one loses the map's reference.
  if (it->second.dropTarget)
    it->second.dropTarget->Release();
  it->second.dropTarget = new WindowDropTarget;
  // The target is kept even if creation failed; the next call tries again because IsWindow rejects
  // a null handle.
  if (hwnd)
    RegisterDragDrop(hwnd, it->second.dropTarget);
  return hwnd;
}

namespace win32
{

int dropsReceived(QWindow* window)
{
  auto it = platformWindows().find(window);
  return it != platformWindows().end() && it->second.dropTarget ? it->second.dropTarget->drops : 0;
}

int dropTargetReferences(QWindow* window)
{
  auto it = platformWindows().find(window);
  return it != platformWindows().end() && it->second.dropTarget ? it->second.dropTarget->references : 0;
}

IDropTarget* windowDropTarget(QWindow* window)
{
  auto it = platformWindows().find(window);
  return it != platformWindows().end() ? it->second.dropTarget : nullptr;
}

int liveDropTargets()
{
  return WindowDropTarget::liveTargets;
}

}  // namespace win32
