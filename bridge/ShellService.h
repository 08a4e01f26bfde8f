#pragma once
// What the system object needs of the window shell: the window's visibility as it really is,
// changing it, full screen and the idle cursor, and the three signals the object relays to the
// page. app/ implements it over the application object.
//
// Threads: called and emitting on the GUI thread.

#include <QObject>
#include <QVariantMap>
#include <QWindow>

class ShellService : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  virtual QWindow::Visibility actualVisibility() const = 0;
  virtual void changeVisibility(QWindow::Visibility visibility, bool isUserInitiated) = 0;
  virtual void toggleFullscreen(bool isUserInitiated) = 0;
  virtual void setAutoHideCursor(bool on) = 0;

Q_SIGNALS:
  void visibilityChanged(QWindow::Visibility visibility);
  void onVisibilityChangedByUser(QWindow::Visibility visibility);
  void onDeferredReturnValueAvailable(int index, const QVariantMap& value);
};
