// The window host the program runs on here: the window's states for each visibility, keep-on-top
// through the window flag, the in-scene video placement, closing, and a window destroyed while
// the host still runs.

#include "app/QtWindowHost.h"
#include "application_wait.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

namespace
{
class TestHost : public QtWindowHost
{
public:
  using Application::createTimers;
  using Application::saveTimer;
  using QtWindowHost::adoptWindow;
  using QtWindowHost::QtWindowHost;
};

// A window with the one function of the web window that the host calls.
constexpr char kWindowQml[] = R"(
import QtQuick 2.14
import QtQuick.Window 2.14
Window {
  width: 640
  height: 360
  property var placed: []
  function shrinkVideoTo(position, width, height, edgeGutterX, edgeGutterY, stackedAbove) {
    placed = [position, width, height, edgeGutterX, edgeGutterY, stackedAbove];
  }
}
)";

class QtWindowHostTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    auto file = std::make_shared<QSettings>(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
    file->setValue(SettingsKeys::version, 1);
    file->sync();
    host = std::make_unique<TestHost>(argc, argv);
    host->init(file);
    host->createTimers();
    // As the host's run connects them.
    QObject::connect(host.get(), &Application::visibilityChanged, host.get(), &Application::onVisibilityChanged);

    engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine.get());
    component.setData(kWindowQml, QUrl(QStringLiteral("qrc:/test/HostWindow.qml")));
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << qPrintable(component.errorString());
    host->adoptWindow(window.get());
  }

  void TearDown() override
  {
    window.reset();
    engine.reset();
    host.reset();
  }

  void setKeepOnTop(Settings::KeepOnTopFlag flag)
  {
    host->settings()->set(SettingsKeys::keepOnTop, int(flag));
    // The application hears of the change through a queued connection.
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  int argc = 1;
  char name[16] = "dorv-test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<TestHost> host;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
};
}  // namespace

TEST_F(QtWindowHostTest, EachVisibilityGivesItsWindowStatesAndShowsTheWindow)
{
  struct Row
  {
    const char* name;
    QWindow::Visibility asked;
    Qt::WindowStates states;
    QWindow::Visibility reported;
  };
  const Row rows[] = {
    {"maximized", QWindow::Maximized, Qt::WindowMaximized, QWindow::Maximized},
    {"full screen", QWindow::FullScreen, Qt::WindowFullScreen, QWindow::FullScreen},
    {"windowed", QWindow::Windowed, Qt::WindowNoState, QWindow::Windowed},
    {"minimized", QWindow::Minimized, Qt::WindowMinimized, QWindow::Minimized},
    {"hidden is a normal window", QWindow::Hidden, Qt::WindowNoState, QWindow::Windowed},
    {"automatic is a normal window", QWindow::AutomaticVisibility, Qt::WindowNoState, QWindow::Windowed},
  };
  EXPECT_EQ(host->actualVisibility(), QWindow::Hidden);
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    host->setVisibility(row.asked);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowStates(), row.states);
    EXPECT_EQ(host->actualWindowStates(), row.states);
    EXPECT_EQ(host->actualVisibility(), row.reported);
  }
}

TEST_F(QtWindowHostTest, GeometryGoesToTheWindowAndMovesAreReported)
{
  host->setVisibility(QWindow::Windowed);
  QSignalSpy frames(host.get(), &Application::windowFrameChanged);
  host->setWindowGeometry(Rect{40, 30, 800, 450});
  EXPECT_EQ(window->geometry(), QRect(40, 30, 800, 450));
  EXPECT_EQ(host->windowGeometry(), (Rect{40, 30, 800, 450}));
  // The window system confirms the move on its own time.
  ASSERT_TRUE(waitUntil([&] { return !frames.isEmpty(); }));
  EXPECT_EQ(frames.last().at(0).value<Rect>(), (Rect{40, 30, 800, 450}));
  EXPECT_EQ(host->screenName(), window->screen()->name());
}

TEST_F(QtWindowHostTest, KeepOnTopIsTheWindowFlagAndLeavesFullScreenAlone)
{
  host->changeVisibility(QWindow::Windowed, false);
  EXPECT_FALSE(window->flags().testFlag(Qt::WindowStaysOnTopHint));

  setKeepOnTop(Settings::Always);
  EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(host->staysOnTop());

  host->changeVisibility(QWindow::FullScreen, false);
  EXPECT_FALSE(window->flags().testFlag(Qt::WindowStaysOnTopHint)) << "a full-screen window is never kept on top";
  EXPECT_EQ(window->windowStates(), Qt::WindowFullScreen) << "the flag change must not lose the state";

  host->changeVisibility(QWindow::Maximized, false);
  EXPECT_TRUE(host->staysOnTop());
  EXPECT_EQ(window->windowStates(), Qt::WindowMaximized);

  setKeepOnTop(Settings::Never);
  EXPECT_FALSE(host->staysOnTop());
}

TEST_F(QtWindowHostTest, VideoIsPlacedInTheSceneWithTheStoredPlacement)
{
  EXPECT_EQ(host->videoWindowHandle(), quintptr(0)) << "there is no native video window here";
  host->positionVideo(QStringLiteral("bottom-right"), 320, 180, 10, 20, true);
  EXPECT_EQ(window->property("placed").toList(),
            (QVariantList{QStringLiteral("bottom-right"), 320.0, 180.0, 10.0, 20.0, true}));
  // A position the scene does not know is placed as the top-left corner.
  host->positionVideo(QStringLiteral("centre"), -1, -1, 0, 0, false);
  EXPECT_EQ(window->property("placed").toList(),
            (QVariantList{QStringLiteral("top-left"), -1.0, -1.0, 0.0, 0.0, false}));
}

TEST_F(QtWindowHostTest, ClosingTheWindowEndsTheEventLoopWithZero)
{
  host->setVisibility(QWindow::Windowed);
  ASSERT_TRUE(window->isVisible());
  QTimer::singleShot(0, window.get(), [this] { window->close(); });
  // A loop that does not end by itself fails the test instead of hanging it.
  QTimer::singleShot(20000, host.get(), [] { QCoreApplication::exit(7); });
  EXPECT_EQ(host->exec(), 0);
}

// The window closed within a second of being maximized: its state is saved while it still shows
// it, not the hidden window it becomes.
TEST_F(QtWindowHostTest, ClosingWritesThePendingAppearanceSaveOfTheShownWindow)
{
  host->changeVisibility(QWindow::Maximized, true);
  ASSERT_TRUE(waitUntil([&] { return host->saveTimer()->isActive(); })) << "the window reports its change";
  QTimer::singleShot(0, window.get(), [this] { window->close(); });
  QTimer::singleShot(20000, host.get(), [] { QCoreApplication::exit(7); });
  ASSERT_EQ(host->exec(), 0);
  EXPECT_EQ(host->settings()->get(SettingsKeys::visibility).toInt(), int(QWindow::Maximized));
  EXPECT_EQ(host->settings()->get(SettingsKeys::windowStates).toInt(), int(Qt::WindowMaximized));
}

// As at a page-initiated exit: the loop ends, the views unload and the window is destroyed while
// the host still runs. The window reports its hiding from its QWindow destructor, when it is no Qt
// Quick window any more: the host must read nothing of it then and answer as with no window.
TEST_F(QtWindowHostTest, WindowDestroyedAtTheEndOfTheLoopIsNotReadWhileItGoes)
{
  QQuickWindow* going = new QQuickWindow;
  host->adoptWindow(going);
  host->changeVisibility(QWindow::Maximized, false);
  setKeepOnTop(Settings::Always);
  ASSERT_TRUE(host->staysOnTop());

  struct Seen
  {
    QWindow::Visibility visibility;
    bool onTop;
    bool hasWindow;
  };
  std::vector<Seen> seen;
  QObject::connect(host.get(), &Application::visibilityChanged, host.get(), [&](QWindow::Visibility) {
    seen.push_back({host->actualVisibility(), host->staysOnTop(), host->mainWindow() != nullptr});
  });
  QObject::connect(host.get(), &QCoreApplication::aboutToQuit, going, &QObject::deleteLater);
  QTimer::singleShot(0, host.get(), [] { QCoreApplication::exit(0); });
  EXPECT_EQ(host->exec(), 0);

  ASSERT_FALSE(seen.empty()) << "the window reports its hiding while it is destroyed";
  for (const Seen& s : seen)
  {
    EXPECT_EQ(s.visibility, QWindow::Hidden);
    EXPECT_FALSE(s.onTop);
    EXPECT_FALSE(s.hasWindow);
  }
  // Without a window every operation is a no-op.
  host->setWindowStates(Qt::WindowFullScreen);
  host->applyStaysOnTop(true);
  host->positionVideo(QStringLiteral("top-left"), 100, 100, 0, 0, false);
  EXPECT_EQ(host->actualWindowStates(), Qt::WindowStates());
  EXPECT_EQ(host->windowGeometry(), Rect{});
}

int main(int argc, char** argv)
{
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen platform has no OpenGL: the scene draws in software.
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
