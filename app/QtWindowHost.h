#pragma once
// The window host used where the native Windows layer is absent: the web view's Qt Quick window is
// the main window. Window states go through QWindow, keep-on-top through the window flag, and the
// video is drawn inside the scene, placed by the web window's shrinkVideoTo. Closing the window
// ends the event loop with 0 (Qt quits when the last window closes).
//
// Threads: GUI thread only, like Application.

#include "app/Application.h"

#include <QPointer>
#include <QQuickWindow>

class QtWindowHost : public Application
{
public:
  QtWindowHost(int& argc, char** argv);
  ~QtWindowHost() override;

  QWindow::Visibility actualVisibility() const override;
  void setVisibility(QWindow::Visibility visibility) override;
  Rect windowGeometry() const override;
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

  QQuickWindow* mainWindow() const { return m_window; }

protected:
  // Takes the window as the main window and wires its reports; createWindows does this with the
  // web view's window.
  void adoptWindow(QQuickWindow* window);

private:
  void emitWindowFrameChanged();

  // The web controller owns the window; it goes away when the view is unloaded.
  QPointer<QQuickWindow> m_window;
};
