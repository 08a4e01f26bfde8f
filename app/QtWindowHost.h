#pragma once
// The window host used where the native Windows layer is absent: the web view's Qt Quick window is
// the main window. Window states go through QWindow, keep-on-top through the window flag, and the
// video is drawn inside the scene, placed by the web window's shrinkVideoTo. Closing the window
// writes the pending appearance save and ends the event loop with 0 (Qt quits when the last
// window closes).
//
// The web controller owns the window, which may go before the host does (when the views unload at
// the end of the event loop). While it is being destroyed it still reports its visibility; from
// then on the host reads nothing of it and answers as with no window (hidden, no states, not on
// top). Once the host itself goes, the window reports nothing more to the application.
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

  // The main window; null when there is none or while it is being destroyed.
  QQuickWindow* mainWindow() const;

protected:
  // Takes the window as the main window and wires its reports; createWindows does this with the
  // web view's window.
  void adoptWindow(QQuickWindow* window);
  // The window's close: the pending appearance save is written before the window hides.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void emitWindowFrameChanged();

  // Held as a QWindow: only that part of the window is still alive while its destructor runs.
  QPointer<QWindow> m_window;
};
