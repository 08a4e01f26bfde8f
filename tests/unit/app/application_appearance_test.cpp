// The window's appearance restored at start and saved while the program runs, and the video
// rectangle, over a fake host and a settings file on disk.

#include "application_fake_host.h"

#include <QTest>

namespace
{
// Each test calls start() for a fresh host over the settings file, and stop() before starting
// again.
class Appearance : public FakeHostFixture
{
};

// Compares the four fields one by one so a failure names the one that differs.
void expectRect(const Rect& actual, const Rect& expected)
{
  EXPECT_DOUBLE_EQ(actual.x, expected.x);
  EXPECT_DOUBLE_EQ(actual.y, expected.y);
  EXPECT_DOUBLE_EQ(actual.width, expected.width);
  EXPECT_DOUBLE_EQ(actual.height, expected.height);
}
}  // namespace

// With no settings file the window starts full screen.
TEST_F(Appearance, FirstStartIsFullScreenWithAHiddenCursor)
{
  FakeHost& host = start();
  host.restoreAppearance();
  // Leaving full screen shows 80 % of the available area, centred.
  expectRect(host.geometry, Rect{192, 108, 1536, 864});
  EXPECT_EQ(host.windowStates(), Qt::WindowFullScreen);
  EXPECT_EQ(host.states, Qt::WindowFullScreen);
  EXPECT_TRUE(host.autoHideCursor());
  EXPECT_FALSE(host.isCursorVisible());
  // Nothing was stored, so no screen is chosen at start.
  EXPECT_TRUE(host.screenSet.isEmpty());

  host.saveAppearance();
  // Saving while full screen stores the visibility, the states and the current screen name, but
  // not the normal geometry.
  EXPECT_EQ(stored("ui/visibility").toInt(), int(QWindow::FullScreen));
  EXPECT_EQ(stored("ui/windowStates").toInt(), int(Qt::WindowFullScreen));
  EXPECT_EQ(stored("ui/screen").toString(), QStringLiteral("HDMI-1"));
  EXPECT_FALSE(stored("ui/windowWidth").isValid()) << "a full-screen window keeps no normal geometry";
}

// Only Maximized and FullScreen give a window state; Hidden, Windowed and Minimized all start with
// no state. The cursor hides itself only in full screen.
TEST_F(Appearance, StoredVisibilityGivesTheInitialStates)
{
  struct Row
  {
    int visibility;
    Qt::WindowStates states;
  };
  // clang-format off
  const Row rows[] = {
    {int(QWindow::Hidden), Qt::WindowNoState},    {int(QWindow::Windowed), Qt::WindowNoState},
    {int(QWindow::Minimized), Qt::WindowNoState}, {int(QWindow::Maximized), Qt::WindowMaximized},
    {int(QWindow::FullScreen), Qt::WindowFullScreen},
  };
  // clang-format on
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.visibility);
    // The lambda writes the settings file before the host reads it.
    FakeHost& host = start([&](QSettings& file) { file.setValue(QStringLiteral("ui/visibility"), row.visibility); });
    host.restoreAppearance();
    EXPECT_EQ(host.windowStates(), row.states);
    EXPECT_EQ(host.states, row.states);
    EXPECT_EQ(host.autoHideCursor(), row.states == Qt::WindowFullScreen);
    stop();
  }
}

TEST_F(Appearance, SavedWhileNormalAndRestoredByTheNextStart)
{
  {
    // 2 is QWindow::Windowed.
    FakeHost& host = start([](QSettings& file) { file.setValue(QStringLiteral("ui/visibility"), 2); });
    host.restoreAppearance();
    host.geometry = Rect{300, 200, 1024, 700};
    // A later save arms a one-second timer; the test fires its timeout directly instead of waiting
    // for it.
    host.saveAppearanceLater();
    EXPECT_TRUE(host.saveTimer()->isActive());
    EXPECT_EQ(host.saveTimer()->interval(), 1000);
    QMetaObject::invokeMethod(host.saveTimer(), "timeout");

    // Minimizing saves nothing: the next start gets the window as it was before.
    host.onVisibilityChanged(QWindow::Minimized);
    host.visibility = QWindow::Minimized;
    host.geometry = Rect{0, 0, 160, 28};
    host.saveAppearance();
    stop();
  }

  QSettings file(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
  EXPECT_EQ(file.value(QStringLiteral("ui/visibility")).toInt(), int(QWindow::Windowed));
  EXPECT_EQ(file.value(QStringLiteral("ui/windowStates")).toInt(), 0);
  EXPECT_DOUBLE_EQ(file.value(QStringLiteral("ui/windowX")).toDouble(), 300);

  // The new host sits on DP-2, but restoring moves it to the stored HDMI-1 screen.
  FakeHost& next = start();
  next.screen = QStringLiteral("DP-2");
  next.restoreAppearance();
  expectRect(next.geometry, Rect{300, 200, 1024, 700});
  EXPECT_EQ(next.windowStates(), Qt::WindowNoState);
  EXPECT_EQ(next.screenSet, QStringLiteral("HDMI-1"));
  EXPECT_TRUE(next.isCursorVisible());
}

// The geometry of a maximized window is the screen's, so the stored 640x480 normal geometry must
// survive the save.
TEST_F(Appearance, MaximizedSavesItsStateButNotItsGeometry)
{
  FakeHost& host = start([](QSettings& file) {
    file.setValue(QStringLiteral("ui/visibility"), 2);
    file.setValue(QStringLiteral("ui/windowX"), 10);
    file.setValue(QStringLiteral("ui/windowY"), 20);
    file.setValue(QStringLiteral("ui/windowWidth"), 640);
    file.setValue(QStringLiteral("ui/windowHeight"), 480);
  });
  host.restoreAppearance();
  host.changeVisibility(QWindow::Maximized, false);
  host.geometry = Rect{0, 0, 1920, 1080};
  host.saveAppearance();
  EXPECT_EQ(stored("ui/visibility").toInt(), int(QWindow::Maximized));
  EXPECT_EQ(stored("ui/windowStates").toInt(), int(Qt::WindowMaximized));
  EXPECT_EQ(stored("ui/windowWidth").toInt(), 640);
}

// A window that is entirely off screen is centred on the primary screen: (1920-1024)/2 = 448 and
// (1080-700)/2 = 190. At 2200 it lies right of 1920; at -1500,-900 its right edge is -476 and its
// bottom -200. At 1800,900 a 120x180 corner still shows, and at -1000 a 24-pixel strip does, so
// those stay put.
TEST_F(Appearance, WindowSavedOnAScreenThatIsGoneMovesOntoThePrimaryScreen)
{
  struct Row
  {
    double x, y;
    Rect expected;
  };
  const Row rows[] = {
    // The second screen it was saved on is unplugged.
    {2200, 100, Rect{448, 190, 1024, 700}},
    {-1500, -900, Rect{448, 190, 1024, 700}},
    // Partly visible windows stay where they are.
    {1800, 900, Rect{1800, 900, 1024, 700}},
    {-1000, 10, Rect{-1000, 10, 1024, 700}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.x);
    FakeHost& host = start([&](QSettings& file) {
      file.setValue(QStringLiteral("ui/visibility"), 2);
      file.setValue(QStringLiteral("ui/windowX"), row.x);
      file.setValue(QStringLiteral("ui/windowY"), row.y);
      file.setValue(QStringLiteral("ui/windowWidth"), 1024);
      file.setValue(QStringLiteral("ui/windowHeight"), 700);
    });
    host.restoreAppearance();
    expectRect(host.geometry, row.expected);
    stop();
  }
}

// The gutter is kept from the named edges, and -1 fills what remains. With 480x270 at
// bottom-right, x = 1920-24-480 = 1416 and y = 1080-24-270 = 786. Full size at bottom-right gives
// 1896x1056 at 0,0; at top-left the same size starts at 24,24. bottom-left with width -1 and
// gutters 10,0 gives x = 10, width 1910, y = 1080-270 = 810. "none" places the rectangle at the
// gutters.
TEST_F(Appearance, VideoRectFollowsThePlacement)
{
  struct Row
  {
    const char* position;
    double width, height, gutterX, gutterY;
    Rect expected;
  };
  const Row rows[] = {
    {"bottom-right", 480, 270, 24, 24, Rect{1416, 786, 480, 270}},
    {"bottom-right", -1, -1, 24, 24, Rect{0, 0, 1896, 1056}},
    {"top-left", -1, -1, 24, 24, Rect{24, 24, 1896, 1056}},
    {"top-right", 480, 270, 24, 16, Rect{1416, 16, 480, 270}},
    {"bottom-left", 480, 270, 24, 16, Rect{24, 794, 480, 270}},
    {"bottom-left", -1, 270, 10, 0, Rect{10, 810, 1910, 270}},
    {"none", 480, 270, 8, 8, Rect{8, 8, 480, 270}},
    {"top-left", -1, -1, 0, 0, Rect{0, 0, 1920, 1080}},
  };
  FakeHost& host = start();
  // The 50,60 offset shows the window's own position is ignored.
  host.geometry = Rect{50, 60, 1920, 1080};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.position);
    host.positionVideo(QString::fromLatin1(row.position), row.width, row.height, row.gutterX, row.gutterY, true);
    // Relative to the client area: its own position plays no part.
    expectRect(host.placedRect, row.expected);
    // videoRect computed from the client rectangle must agree with the placed rectangle.
    expectRect(host.videoRect(Rect{0, 0, 1920, 1080}), row.expected);
    EXPECT_TRUE(host.placedAbove);
  }
  // The last argument decides whether the video is stacked above; false clears it both on the host
  // and in the placement.
  host.positionVideo(QStringLiteral("top-left"), -1, -1, 0, 0, false);
  EXPECT_FALSE(host.placedAbove);
  EXPECT_FALSE(host.videoPlacement().stackedAbove);
}

DORV_FAKE_HOST_TEST_MAIN
