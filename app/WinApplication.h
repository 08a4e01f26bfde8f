#pragma once
// The Windows window host: a native top-level main window holding the window stack that the
// product shows. libmpv draws into a native child window ("MPV window"); the web view's QML
// window lies over it with a transparent background, and the player cover's QML window can lie
// over the video to catch the mouse. Full screen is a borderless window over the whole monitor;
// the window procedure reports visibility and frame changes to the application and passes keys,
// media commands and DPI changes on to the web window.
//
// Threads: GUI thread only. The window procedure runs on the thread that created the main
// window and reaches this object through Application::instance.

#include "app/Application.h"
#include "platform/win32/Win32.h"

class QWindow;

class WinApplication : public Application
{
public:
  WinApplication(int& argc, char** argv);
  ~WinApplication() override;

  QWindow::Visibility actualVisibility() const override;
  void setVisibility(QWindow::Visibility visibility) override;
  Rect windowGeometry() const override;
  // The page gives the video rectangle in 96-DPI units; it is scaled to the window's DPI here.
  void positionVideo(const QString& position, double width, double height, double edgeGutterX, double edgeGutterY,
                     bool stackedAbove) override;
  void createWindows() override;
  Rect availableGeometry() const override;
  void setWindowGeometry(const Rect& rect) override;
  QString screenName() const override;
  void setScreen(const QString& name) override;
  Qt::WindowStates actualWindowStates() const override;
  void setWindowStates(Qt::WindowStates states) override;
  bool staysOnTop() const override;
  void applyStaysOnTop(bool on) override;
  quintptr videoWindowHandle() override;
  void placeVideo(const Rect& rect, bool stackedAbove) override;
  QList<Rect> screenRects() const override;

  // The media-keys source attaches the system media transport controls to it.
  HWND mainWindowHandle() const { return mainWindow; }
  quintptr nativeMainWindow() const override { return reinterpret_cast<quintptr>(mainWindow); }

protected:
  void showSystemCursor(bool visible) override;

  // The player cover's and the web view's windows; loading them creates the QML engine and the
  // views (the web controller creates the bridge).
  virtual QWindow* loadCoverWindow();
  virtual QWindow* loadWebWindow();

private:
  static LRESULT mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  void registerWindowClasses();
  void embedWindow(HWND child);
  void onResized(WPARAM wParam, LPARAM lParam);
  void forwardKeyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void forwardDpiChange(WPARAM wParam);
  void forwardAppCommand(LPARAM lParam);
  void revokeDropTarget();

  bool videoStackedAbove = false;
  HWND mainWindow = nullptr;
  HWND mpvWindow = nullptr;
  HWND webWindow = nullptr;
  HWND coverWindow = nullptr;
  bool fullScreen = false;
  bool wasMaximized = false;
  int savedStyle = 0;
  int savedExStyle = 0;
  RECT savedRect{};
  IDropTarget* dropTarget = nullptr;
};
