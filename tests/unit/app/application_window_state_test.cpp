// Synthetic window states, visibility changes, full-screen toggling, keep-on-top and the idle
// cursor, over a fake host.

#include "application_fake_host.h"

#include "application_wait.h"
#include <QCursor>
#include <QGuiApplication>
#include <QSignalSpy>

#include <QTest>
#include <QWindow>

#include <csignal>
#include <thread>

using ::testing::ElementsAre;

namespace
{
constexpr Qt::WindowStates None = Qt::WindowNoState;
constexpr Qt::WindowStates Min = Qt::WindowMinimized;
constexpr Qt::WindowStates Max = Qt::WindowMaximized;
constexpr Qt::WindowStates Full = Qt::WindowFullScreen;
const Qt::WindowStates MaxFull = Qt::WindowMaximized | Qt::WindowFullScreen;

struct Transition
{
  Qt::WindowStates from;
  QWindow::Visibility to;
  Qt::WindowStates expected;
};

// Every row of the state machine, plus the visibilities that leave the states alone.
// clang-format off
const Transition transitions[] = {
  {None, QWindow::Windowed, None},       {None, QWindow::Minimized, Min},      {None, QWindow::Maximized, Max},
  {None, QWindow::FullScreen, Full},     {Min, QWindow::Windowed, None},       {Min, QWindow::Minimized, Min},
  {Min, QWindow::Maximized, Max},        {Min, QWindow::FullScreen, Full},     {Max, QWindow::Windowed, None},
  {Max, QWindow::Minimized, Min},        {Max, QWindow::Maximized, Max},       {Max, QWindow::FullScreen, MaxFull},
  {Full, QWindow::Windowed, None},       {Full, QWindow::Minimized, Min},      {Full, QWindow::Maximized, Max},
  {Full, QWindow::FullScreen, Full},     {MaxFull, QWindow::Windowed, None},   {MaxFull, QWindow::Minimized, Min},
  {MaxFull, QWindow::Maximized, Max},    {MaxFull, QWindow::FullScreen, MaxFull},
  {Max, QWindow::Hidden, Max},           {Full, QWindow::AutomaticVisibility, Full},
  {MaxFull, QWindow::Hidden, MaxFull},
};
// clang-format on

class WindowState : public FakeHostFixture
{
};
}  // namespace

TEST_F(WindowState, HostReportsAndRequestsFollowTheStateMachine)
{
  start();
  for (const Transition& row : transitions)
  {
    SCOPED_TRACE(testing::Message() << "from " << int(row.from) << " to " << int(row.to));
    reach(row.from);
    app->onVisibilityChanged(row.to);
    EXPECT_EQ(app->windowStates(), row.expected) << "host report";

    reach(row.from);
    app->calls.clear();
    app->changeVisibility(row.to, false);
    EXPECT_EQ(app->windowStates(), row.expected) << "request";
    EXPECT_EQ(app->calls.front(), "visibility:" + std::to_string(int(row.to)));
  }
}

TEST_F(WindowState, ReportsDuringAChangeAreOnlyLogged)
{
  start();
  reach(None);
  // The window system reports an intermediate state while the window changes.
  app->reportDuringChange = QWindow::Windowed;
  app->changeVisibility(QWindow::FullScreen, false);
  EXPECT_EQ(app->windowStates(), Full);

  // After the change the same report counts as the user's.
  app->reportDuringChange.reset();
  app->onVisibilityChanged(QWindow::Windowed);
  EXPECT_EQ(app->windowStates(), None);
}

TEST_F(WindowState, ToggleFromMaximizedReturnsToMaximized)
{
  start();
  struct Step
  {
    Qt::WindowStates before;
    QWindow::Visibility asked;
    Qt::WindowStates after;
  };
  const Step steps[] = {
    {Max, QWindow::FullScreen, MaxFull}, {MaxFull, QWindow::Maximized, Max}, {None, QWindow::FullScreen, Full},
    {Full, QWindow::Windowed, None},     {Min, QWindow::FullScreen, Full},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(int(step.before));
    reach(step.before);
    app->calls.clear();
    app->toggleFullscreen(false);
    EXPECT_EQ(app->windowStates(), step.after);
    EXPECT_EQ(app->calls.front(), "visibility:" + std::to_string(int(step.asked)));
  }
}

TEST_F(WindowState, UserInitiatedChangeIsSavedAndAnnounced)
{
  start();
  QSignalSpy announced(app.get(), &Application::onVisibilityChangedByUser);
  app->changeVisibility(QWindow::Maximized, false);
  EXPECT_EQ(announced.count(), 0);
  EXPECT_FALSE(stored("ui/visibility").isValid());

  app->changeVisibility(QWindow::Minimized, true);
  ASSERT_EQ(announced.count(), 1);
  EXPECT_EQ(announced.at(0).at(0).value<QWindow::Visibility>(), QWindow::Minimized);
  EXPECT_EQ(stored("ui/visibility").toInt(), int(QWindow::Minimized));
}

// Maximized, then the page ends the program before the save is due: the end of the event loop
// writes the pending save, so the next start reads the maximized state with its visibility.
TEST_F(WindowState, LeavingWritesThePendingAppearanceSave)
{
  start();
  app->changeVisibility(QWindow::Maximized, true);
  app->saveAppearanceLater();  // as the host's report of the change does
  ASSERT_TRUE(app->saveTimer()->isActive());
  QTimer::singleShot(0, app.get(), [] { QCoreApplication::exit(0); });
  QTimer::singleShot(20000, app.get(), [] { QCoreApplication::exit(7); });
  ASSERT_EQ(app->exec(), 0);
  EXPECT_FALSE(app->saveTimer()->isActive());
  stop();

  start();
  EXPECT_EQ(stored("ui/visibility").toInt(), int(QWindow::Maximized));
  EXPECT_EQ(stored("ui/windowStates").toInt(), int(Qt::WindowMaximized));
}

namespace
{
// The updater that run() makes looks for cached releases here.
const EnvironmentFolder updateCache("DORV_CACHE_DIR");

// Each run of the loop leaves the ending signals ignored when it ends.
void defaultEndingSignals()
{
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    std::signal(signalNumber, SIG_DFL);
}

struct EndingCase
{
  const char* name;
  std::function<void()> end;
};
}  // namespace

// The page's exit or the closed window ends the loop; a session's stop (SIGTERM and at once SIGHUP)
// that comes as the application goes, with its last settings write still to come, then finds the
// signals ignored: the write completes, and the process goes on to give its single-instance lock
// up. The network access manager, released just before the settings store, says when.
TEST_F(WindowState, SignalsDuringAShutDownBegunOtherwiseLetTheLastSaveComplete)
{
  const EndingCase cases[] = {
    {"the page's exit", [] { QCoreApplication::exit(0); }},
    {"the window closed",
     [] {
       auto* window = new QWindow;
       window->show();
       window->close();
       window->deleteLater();
     }},
  };
  for (const EndingCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    defaultEndingSignals();
    start();
    QObject::connect(app.get(), &Application::running, app.get(), [this] {
      app->changeVisibility(QWindow::Maximized, true);
      app->saveAppearanceLater();  // as the host's report of the change does
    });
    // With the default actions back, these end the process with the write not done.
    bool raised = false;
    QObject::connect(app->networkAccessManager().get(), &QObject::destroyed,
                     [&raised] { raised = std::raise(SIGTERM) == 0 && std::raise(SIGHUP) == 0; });
    QTimer::singleShot(0, app.get(), c.end);
    QTimer::singleShot(60000, app.get(), [] { QCoreApplication::exit(7); });  // a hang check
    ASSERT_EQ(app->run(), 0);
    stop();
    ASSERT_TRUE(raised);

    QSettings file(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("ui/visibility")).toInt(), int(QWindow::Maximized));
    EXPECT_EQ(file.value(QStringLiteral("ui/windowStates")).toInt(), int(Qt::WindowMaximized));
    dir.reset();
  }
  defaultEndingSignals();
}

namespace
{
struct KeepOnTopCase
{
  QVariant flag;
  int playback;  // 0 stopped, 1 playing, 2 paused
  Qt::WindowStates states;
  bool onTop;
};

const KeepOnTopCase keepOnTopCases[] = {
  {QVariant(), 1, None, false},
  {0, 1, None, false},
  {1, 0, None, false},
  {1, 1, None, true},
  {1, 2, None, false},
  {1, 1, Max, true},
  {1, 1, Full, false},
  {1, 1, MaxFull, false},
  {2, 0, None, true},
  {2, 0, Max, true},
  {2, 2, Full, false},
  {2, 0, Min, false},
  {QStringLiteral("sometimes"), 1, None, false},
};
}  // namespace

TEST_F(WindowState, KeepOnTopFollowsSettingStatesAndPlayback)
{
  start();
  for (const KeepOnTopCase& row : keepOnTopCases)
  {
    SCOPED_TRACE(testing::Message() << row.flag.toString().toStdString() << " playback " << row.playback << " states "
                                    << int(row.states));
    app->onPlaybackStateChanged(0);
    reach(row.states);
    if (row.flag.isValid())
      app->settings()->set(QStringLiteral("ui/keepOnTop"), row.flag);
    else
      app->settings()->set(QStringLiteral("ui/keepOnTop"), QVariant());
    QCoreApplication::processEvents();
    app->onPlaybackStateChanged(row.playback);
    EXPECT_EQ(app->onTop, row.onTop);
  }
}

TEST_F(WindowState, KeepOnTopIsDroppedWhileTheWindowChanges)
{
  start();
  reach(None);
  app->settings()->set(QStringLiteral("ui/keepOnTop"), 2);
  ASSERT_TRUE(waitUntil([&] { return app->onTop; }));

  app->calls.clear();
  app->changeVisibility(QWindow::Maximized, false);
  EXPECT_THAT(app->calls, ElementsAre("top:0", "visibility:4", "states:2", "top:1"));
}

TEST_F(WindowState, SettingChangedOnAnotherThreadIsHandledOnTheGuiThread)
{
  start();
  reach(None);
  std::thread writer([settings = app->settings()] { settings->set(QStringLiteral("ui/keepOnTop"), 2); });
  writer.join();
  ASSERT_TRUE(waitUntil([&] { return app->onTop; }));
  EXPECT_EQ(app->onTopThread, app->thread());
}

TEST_F(WindowState, IdleCursorHidesAfterTheTimerAndOnInput)
{
  start();
  QTimer* timer = app->cursorHideTimer();
  ASSERT_TRUE(app->isCursorVisible());

  // Input with auto-hide off leaves the cursor alone.
  app->hideCursorOnInput();
  EXPECT_TRUE(app->isCursorVisible());

  app->setAutoHideCursor(true);
  EXPECT_FALSE(app->isCursorVisible());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
  EXPECT_FALSE(timer->isActive());

  // A mouse move shows it and starts the countdown; the timeout hides it again.
  app->setCursorVisible(true);
  EXPECT_TRUE(app->isCursorVisible());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 5000);
  EXPECT_TRUE(timer->isSingleShot());
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_FALSE(app->isCursorVisible());

  // Any input action hides it at once and stops the countdown.
  app->setCursorVisible(true);
  app->hideCursorOnInput();
  EXPECT_FALSE(app->isCursorVisible());
  EXPECT_FALSE(timer->isActive());

  // Turning auto-hide off shows it for good.
  app->setAutoHideCursor(false);
  EXPECT_TRUE(app->isCursorVisible());
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Repeated requests do not move the system counter twice.
  app->setCursorVisible(true);
  EXPECT_EQ(app->systemCursorShown, app->systemCursorHidden);
}

DORV_FAKE_HOST_TEST_MAIN
