/*
 * Writes every change of the screens and of one watched window to the log. initialize cuts earlier
 * connections, wires the application's screen-list signals and the window's position, size,
 * visibility and state signals, then passes each present screen through onScreenAdded and logs the
 * primary one, so the log opens with a full picture. Each screen's own change signals are wired in
 * onScreenAdded and cut in onScreenRemoved; their handlers find the screen through sender(). The
 * window is held through a QPointer, so once it is destroyed the window handlers write nothing.
 */
#include "app/ScreenMonitor.h"

#include "core/Log.h"
#include "core/Utils.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace
{
// Joins the parts of a rect, size or state list in the text helpers' output.
const QString kSeparator = QStringLiteral(", ");

// A null screen gives an empty name, so a line about a missing screen is still written.
QString screenName(const QScreen* screen)
{
  return screen ? screen->name() : QString();
}
}  // namespace

void ScreenMonitor::initialize(QWindow* watched)
{
  // Only the old window's connections to this monitor are cut; the window itself is left alone.
  if (window)
    disconnect(window, nullptr, this, nullptr);
  // Without this cut, a second initialize would wire the screen-list signals again and log each
  // addition twice.
  disconnect(qApp, nullptr, this, nullptr);
  window = watched;

  connect(qApp, &QGuiApplication::screenAdded, this, &ScreenMonitor::onScreenAdded);
  connect(qApp, &QGuiApplication::screenRemoved, this, &ScreenMonitor::onScreenRemoved);
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, &ScreenMonitor::onPrimaryScreenChanged);

  // With a null window only the screens are watched.
  if (window)
  {
    connect(window, &QWindow::screenChanged, this, &ScreenMonitor::onWindowScreenChanged);
    connect(window, &QWindow::xChanged, this, &ScreenMonitor::onWindowXChanged);
    connect(window, &QWindow::yChanged, this, &ScreenMonitor::onWindowYChanged);
    connect(window, &QWindow::heightChanged, this, &ScreenMonitor::onWindowHeightChanged);
    connect(window, &QWindow::widthChanged, this, &ScreenMonitor::onWindowWidthChanged);
    connect(window, &QWindow::visibleChanged, this, &ScreenMonitor::onWindowVisibleChanged);
    connect(window, &QWindow::visibilityChanged, this, &ScreenMonitor::onWindowVisibilityChanged);
    connect(window, &QWindow::windowStateChanged, this, &ScreenMonitor::onWindowStateChanged);

    ScopedLogContext context("ScreenMonitor::initialize");
    logInfo("Application window screen: %s", screenName(window->screen()));
    logInfo("Application window visibility: %s", visibilityText(window->visibility()));
    logInfo("Application window state: %s", windowStatesText(window->windowStates(), kSeparator));
  }

  // Screens present before the call never emit screenAdded, so they go through onScreenAdded by
  // hand. On a second call the unique connections keep each screen wired once, but its properties
  // are logged again.
  for (QScreen* screen : QGuiApplication::screens())
    onScreenAdded(screen);
  // When there is no primary screen, the null is passed on and logScreenProperties writes nothing.
  onPrimaryScreenChanged(QGuiApplication::primaryScreen());
}

// Static and writes under whatever log context the caller has set. A null screen writes nothing.
void ScreenMonitor::logScreenProperties(QScreen* screen)
{
  if (!screen)
    return;
  logInfo("Screen properties:");
  logInfo("  name: %s", screen->name());
  logInfo("  model: %s", screen->model());
  logInfo("  manufacturer: %s", screen->manufacturer());
  logInfo("  availableGeometry: %s", rectText(screen->availableGeometry(), kSeparator));
  logInfo("  availableSize: %s", sizeText(screen->availableSize(), kSeparator));
  logInfo("  availableVirtualGeometry: %s", rectText(screen->availableVirtualGeometry(), kSeparator));
  logInfo("  availableVirtualSize: %s", sizeText(screen->availableVirtualSize(), kSeparator));
  logInfo("  depth: %d", screen->depth());
  logInfo("  devicePixelRatio: %f", double(screen->devicePixelRatio()));
  logInfo("  geometry: %s", rectText(screen->geometry(), kSeparator));
  logInfo("  logicalDotsPerInch: %f", double(screen->logicalDotsPerInch()));
  logInfo("  logicalDotsPerInchX: %f", double(screen->logicalDotsPerInchX()));
  logInfo("  logicalDotsPerInchY: %f", double(screen->logicalDotsPerInchY()));
  // The enum is cast to int to match %d.
  logInfo("  nativeOrientation: %d", int(screen->nativeOrientation()));
  logInfo("  physicalDotsPerInch: %f", double(screen->physicalDotsPerInch()));
  logInfo("  physicalDotsPerInchX: %f", double(screen->physicalDotsPerInchX()));
  logInfo("  physicalDotsPerInchY: %f", double(screen->physicalDotsPerInchY()));
  logInfo("  refreshRate: %f", double(screen->refreshRate()));
  logInfo("  serialNumber: %s", screen->serialNumber());
  logInfo("  size: %s", sizeText(screen->size(), kSeparator));
  logInfo("  virtualGeometry: %s", rectText(screen->virtualGeometry(), kSeparator));
  logInfo("  virtualSize: %s", sizeText(screen->virtualSize(), kSeparator));
}

// Also called by initialize for screens already present, not only from the screenAdded signal.
void ScreenMonitor::onScreenAdded(QScreen* screen)
{
  ScopedLogContext context("ScreenMonitor::onScreenAdded");
  if (!screen)
    return;
  // Unique, so that a second initialize does not double every change line.
  connect(screen, &QScreen::availableGeometryChanged, this, &ScreenMonitor::onAvailableGeometryChanged,
          Qt::UniqueConnection);
  connect(screen, &QScreen::geometryChanged, this, &ScreenMonitor::onGeometryChanged, Qt::UniqueConnection);
  connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenMonitor::onLogicalDotsPerInchChanged,
          Qt::UniqueConnection);
  connect(screen, &QScreen::physicalDotsPerInchChanged, this, &ScreenMonitor::onPhysicalDotsPerInchChanged,
          Qt::UniqueConnection);
  connect(screen, &QScreen::refreshRateChanged, this, &ScreenMonitor::onRefreshRateChanged, Qt::UniqueConnection);
  connect(screen, &QScreen::virtualGeometryChanged, this, &ScreenMonitor::onVirtualGeometryChanged,
          Qt::UniqueConnection);
  logScreenProperties(screen);
}

// The properties are logged before the connections are cut, while the screen can still be read.
void ScreenMonitor::onScreenRemoved(QScreen* screen)
{
  ScopedLogContext context("ScreenMonitor::onScreenRemoved");
  if (!screen)
    return;
  logScreenProperties(screen);
  // Cuts every connection from this screen to the monitor, so it cannot reach the handlers any
  // more.
  disconnect(screen, nullptr, this, nullptr);
}

void ScreenMonitor::onPrimaryScreenChanged(QScreen* screen)
{
  ScopedLogContext context("ScreenMonitor::onPrimaryScreenChanged");
  logScreenProperties(screen);
}

// Null when a handler is called directly rather than through a screen's signal; the line then
// carries an empty name.
QScreen* ScreenMonitor::senderScreen() const
{
  return qobject_cast<QScreen*>(sender());
}

void ScreenMonitor::onAvailableGeometryChanged(const QRect& geometry)
{
  ScopedLogContext context("ScreenMonitor::availableGeometryChanged");
  logInfo("availableGeometry: %s; %s", screenName(senderScreen()), rectText(geometry, kSeparator));
}

void ScreenMonitor::onGeometryChanged(const QRect& geometry)
{
  ScopedLogContext context("ScreenMonitor::geometryChanged");
  logInfo("geometry: %s; %s", screenName(senderScreen()), rectText(geometry, kSeparator));
}

void ScreenMonitor::onLogicalDotsPerInchChanged(qreal dpi)
{
  ScopedLogContext context("ScreenMonitor::logicalDotsPerInchChanged");
  logInfo("logicalDotsPerInch: %s; %f", screenName(senderScreen()), double(dpi));
}

void ScreenMonitor::onPhysicalDotsPerInchChanged(qreal dpi)
{
  ScopedLogContext context("ScreenMonitor::physicalDotsPerInchChanged");
  logInfo("physicalDotsPerInch: %s; %f", screenName(senderScreen()), double(dpi));
}

void ScreenMonitor::onRefreshRateChanged(qreal rate)
{
  ScopedLogContext context("ScreenMonitor::refreshRateChanged");
  logInfo("refreshRate: %s; %f", screenName(senderScreen()), double(rate));
}

void ScreenMonitor::onVirtualGeometryChanged(const QRect& geometry)
{
  ScopedLogContext context("ScreenMonitor::virtualGeometryChanged");
  logInfo("virtualGeometry: %s; %s", screenName(senderScreen()), rectText(geometry, kSeparator));
}

// Frame geometry includes the window's decorations. Nothing is written once the window is gone.
void ScreenMonitor::logFrameGeometry()
{
  if (window)
    logInfo("Window frame geometry: %s", rectText(window->frameGeometry(), kSeparator));
}

void ScreenMonitor::logWindowState()
{
  if (!window)
    return;
  // Both the single windowState and the windowStates flags are written; the single state is
  // wrapped in WindowStates only to reuse the same text helper.
  logInfo("Window state: visible %d; visibility %s; state %s; states %s", window->isVisible() ? 1 : 0,
          visibilityText(window->visibility()), windowStatesText(Qt::WindowStates(window->windowState()), kSeparator),
          windowStatesText(window->windowStates(), kSeparator));
}

// The window has moved to another screen, so the new screen's properties come first, then the
// window's state and frame.
void ScreenMonitor::onWindowScreenChanged(QScreen* screen)
{
  ScopedLogContext context("ScreenMonitor::screenChanged");
  logScreenProperties(screen);
  logWindowState();
  logFrameGeometry();
}

// Each of x, y, width and height logs the whole frame, so a move that changes both x and y writes
// two lines.
void ScreenMonitor::onWindowXChanged()
{
  ScopedLogContext context("ScreenMonitor::xChanged");
  logFrameGeometry();
}

void ScreenMonitor::onWindowYChanged()
{
  ScopedLogContext context("ScreenMonitor::yChanged");
  logFrameGeometry();
}

void ScreenMonitor::onWindowHeightChanged()
{
  ScopedLogContext context("ScreenMonitor::heightChanged");
  logFrameGeometry();
}

void ScreenMonitor::onWindowWidthChanged()
{
  ScopedLogContext context("ScreenMonitor::widthChanged");
  logFrameGeometry();
}

void ScreenMonitor::onWindowVisibleChanged()
{
  ScopedLogContext context("ScreenMonitor::visibleChanged");
  logWindowState();
}

void ScreenMonitor::onWindowVisibilityChanged()
{
  ScopedLogContext context("ScreenMonitor::visibilityChanged");
  logWindowState();
}

// A state change such as maximizing can change the frame, so the frame and the current screen's
// properties are written with the state.
void ScreenMonitor::onWindowStateChanged()
{
  ScopedLogContext context("ScreenMonitor::windowStateChanged");
  logWindowState();
  logFrameGeometry();
  // The QPointer check guards against a window destroyed before this handler runs.
  if (window)
    logScreenProperties(window->screen());
}
