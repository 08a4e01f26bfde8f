#pragma once
// Diagnostics: writes every change of the screens and of one watched window to the log (Info):
// screens added, removed or made primary, each screen's geometry, DPI and refresh-rate changes,
// and the window's screen, position, size, visibility and state changes.
//
// Threads: GUI thread only; every connection is direct, to objects of the GUI thread.

#include "core/Singleton.h"

#include <QObject>
#include <QPointer>

class QScreen;
class QWindow;

class ScreenMonitor : public QObject, public Singleton<ScreenMonitor>
{
  Q_OBJECT
public:
  // Starts watching the window and every screen; a previously watched window is let go.
  void initialize(QWindow* window);

private:
  friend class Singleton<ScreenMonitor>;
  ScreenMonitor() = default;

  void onScreenAdded(QScreen* screen);
  void onScreenRemoved(QScreen* screen);
  void onPrimaryScreenChanged(QScreen* screen);

  void onAvailableGeometryChanged(const QRect& geometry);
  void onGeometryChanged(const QRect& geometry);
  void onLogicalDotsPerInchChanged(qreal dpi);
  void onPhysicalDotsPerInchChanged(qreal dpi);
  void onRefreshRateChanged(qreal rate);
  void onVirtualGeometryChanged(const QRect& geometry);

  void onWindowScreenChanged(QScreen* screen);
  void onWindowXChanged();
  void onWindowYChanged();
  void onWindowHeightChanged();
  void onWindowWidthChanged();
  void onWindowVisibleChanged();
  void onWindowVisibilityChanged();
  void onWindowStateChanged();

  QScreen* senderScreen() const;
  void logFrameGeometry();
  void logWindowState();

  static void logScreenProperties(QScreen* screen);

  QPointer<QWindow> window;
};
