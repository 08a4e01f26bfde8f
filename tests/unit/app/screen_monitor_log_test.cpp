/*
 * Checks, through the captured log, what the ScreenMonitor singleton reports. At initialize it
 * logs the watched window's screen, visibility and state, plus a property dump for the offscreen
 * platform's own screen. A fake platform screen added or removed through QWindowSystemInterface
 * gets its own dump, and its geometry changes are logged too. The watched window's frame and state
 * changes are logged only until another window is passed to initialize. Because the singleton
 * persists, each initialize must replace the previous watch rather than add to it.
 */
#include "app/ScreenMonitor.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

namespace
{

// A second display plugged in beside the offscreen platform's own screen.
class SecondScreen : public QPlatformScreen
{
public:
  // QScreen reads its geometry from here, so the test changes m_geometry before reporting a
  // geometry change.
  QRect geometry() const override { return m_geometry; }
  // Each value below appears verbatim in the expected onScreenAdded lines.
  int depth() const override { return 30; }
  QImage::Format format() const override { return QImage::Format_RGB32; }
  QString name() const override { return QStringLiteral("TV-2"); }
  QString manufacturer() const override { return QStringLiteral("Acme"); }
  QString model() const override { return QStringLiteral("Big 65"); }
  qreal refreshRate() const override { return 50.0; }

  // Public so the test can move the screen; x 1920 and y 0 are logged as left: 1920, top: 0.
  QRect m_geometry{1920, 0, 1280, 720};
};

// Returns the first screen with that name, or nullptr; this finds the QScreen made for the fake
// platform screen and confirms that it is gone after removal.
QScreen* screenNamed(const QString& name)
{
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == name)
      return screen;
  return nullptr;
}

}  // namespace

TEST(ScreenMonitor, LogsTheWindowAndScreensAtStartAndEachScreenAddedAndRemoved)
{
  TestLog log;
  QWindow window;
  // The window is never shown, which is why its visibility is logged as Hidden.
  window.setGeometry(10, 20, 640, 360);
  ScreenMonitor::instance().initialize(&window);

  const QString firstScreen = QGuiApplication::primaryScreen()->name();
  EXPECT_EQ(log.count("[ScreenMonitor::initialize] Application window screen: " + firstScreen.toStdString()), 1);
  EXPECT_EQ(log.count("[ScreenMonitor::initialize] Application window visibility: Hidden"), 1);
  EXPECT_EQ(log.count("[ScreenMonitor::initialize] Application window state: WindowNoState"), 1);
  // Exactly one added dump and one primary dump at start, both for the platform's own screen.
  EXPECT_EQ(log.count("[ScreenMonitor::onScreenAdded] Screen properties:"), 1);
  EXPECT_EQ(log.count("[ScreenMonitor::onPrimaryScreenChanged] Screen properties:"), 1);

  auto* platformScreen = new SecondScreen;
  // The QScreen exists right after this call; the lookup below needs no event flush.
  QWindowSystemInterface::handleScreenAdded(platformScreen);
  QScreen* added = screenNamed("TV-2");
  ASSERT_NE(added, nullptr);

  // The geometry line lists top (from y) before left (from x), and the refresh rate is printed
  // with six decimals.
  const char* const addedLines[] = {
    "[ScreenMonitor::onScreenAdded]   name: TV-2",
    "[ScreenMonitor::onScreenAdded]   model: Big 65",
    "[ScreenMonitor::onScreenAdded]   manufacturer: Acme",
    "[ScreenMonitor::onScreenAdded]   depth: 30",
    "[ScreenMonitor::onScreenAdded]   geometry: top: 0, left: 1920, width: 1280, height: 720",
    "[ScreenMonitor::onScreenAdded]   size: width: 1280, height: 720",
    "[ScreenMonitor::onScreenAdded]   refreshRate: 50.000000",
  };
  for (const char* line : addedLines)
    EXPECT_EQ(log.count(line), 1) << line;
  // Two dumps: the first screen's at initialize and this one.
  EXPECT_EQ(log.count("[ScreenMonitor::onScreenAdded] Screen properties:"), 2);

  // The new screen's changes are watched, once even after a second initialize.
  ScreenMonitor::instance().initialize(&window);
  platformScreen->m_geometry = QRect(1920, 0, 1920, 1080);
  // Passing the same rect as geometry and available geometry sends a single change with the new
  // size.
  QWindowSystemInterface::handleScreenGeometryChange(added, platformScreen->m_geometry, platformScreen->m_geometry);
  // The change event is queued; without the flush nothing would be logged yet.
  QWindowSystemInterface::flushWindowSystemEvents();
  // A count of exactly one shows the second initialize did not connect the screen twice.
  EXPECT_EQ(log.count("[ScreenMonitor::geometryChanged] geometry: TV-2; top: 0, left: 1920, width: 1920, height: 1080"),
            1);

  QWindowSystemInterface::handleScreenRemoved(platformScreen);
  EXPECT_EQ(screenNamed("TV-2"), nullptr);
  EXPECT_EQ(log.count("[ScreenMonitor::onScreenRemoved] Screen properties:"), 1);
  EXPECT_EQ(log.count("[ScreenMonitor::onScreenRemoved]   name: TV-2"), 1);
  EXPECT_EQ(log.count("[ScreenMonitor::onScreenRemoved]   manufacturer: Acme"), 1);
}

TEST(ScreenMonitor, LogsTheWatchedWindowsFrameAndStateChanges)
{
  TestLog log;
  QWindow window;
  window.setGeometry(0, 0, 320, 200);
  ScreenMonitor::instance().initialize(&window);

  // Only x moves, so xChanged reports the new left of 40; EXPECT_GE allows more than one report
  // per move.
  window.setGeometry(40, 0, 320, 200);
  EXPECT_GE(log.count("[ScreenMonitor::xChanged] Window frame geometry: top: 0, left: 40"), 1);
  window.resize(400, 200);
  EXPECT_GE(log.count("[ScreenMonitor::widthChanged] Window frame geometry:"), 1);

  // The window is still hidden, so the state line shows visible 0 next to the maximized state,
  // followed by one screen dump.
  window.setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(log.count("[ScreenMonitor::windowStateChanged] Window state: visible 0; visibility Hidden; "
                      "state WindowMaximized; states WindowMaximized"),
            1);
  EXPECT_EQ(log.count("[ScreenMonitor::windowStateChanged] Screen properties:"), 1);

  // A window no longer watched is not reported.
  QWindow other;
  // Watching another window detaches the first; its later resize must produce no width report.
  ScreenMonitor::instance().initialize(&other);
  window.resize(500, 200);
  EXPECT_EQ(log.count("[ScreenMonitor::widthChanged] Window frame geometry: top: 0, left: 40, width: 500"), 0);
}
