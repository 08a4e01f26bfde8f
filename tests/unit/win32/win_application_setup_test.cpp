// The window stack WinApplication builds, its set-up failures, drag and drop onto the embedded
// web window, and the end of the event loop when the main window is closed.

#include "win_host_fixture.h"

#include "core/RuntimeException.h"
#include "platform/win32/RuntimeModel.h"
#include "player/MPVEngine.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <thread>

using ::testing::ElementsAre;

namespace
{
class WinSetup : public WinHostFixture
{
};
}  // namespace

TEST_F(WinSetup, BuildsTheMainWindowWithTheVideoCoverAndWebWindowsInside)
{
  model().addIconResource("IDI_ICON1");
  startWindowed();

  const win32::WindowClass* mainClass = model().windowClass("Dorv");
  const win32::WindowClass* innerClass = model().windowClass("Dorv Inner");
  ASSERT_TRUE(mainClass && innerClass);
  EXPECT_TRUE(model().isIconResource(mainClass->icon, "IDI_ICON1"));
  EXPECT_EQ(mainClass->cursor, nullptr);
  EXPECT_EQ(model().brushColor(mainClass->background), RGB(0, 0, 0));
  EXPECT_EQ(innerClass->proc, &DefWindowProcA);
  EXPECT_EQ(innerClass->icon, nullptr);
  EXPECT_EQ(model().brushColor(innerClass->background), RGB(0, 0, 0));

  const win32::Window* main = model().window(mainWindow());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->className, "Dorv");
  EXPECT_EQ(main->title, QCoreApplication::applicationName().toStdString());
  EXPECT_EQ(main->style, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_EQ(clientRect(mainWindow()), (RECT{0, 0, 1280, 720}));
  EXPECT_EQ(app->windowGeometry(), (Rect{100, 100, 1280, 720}));

  // Top first: the web window over the video, the video over the cover.
  EXPECT_THAT(model().children(mainWindow()), ElementsAre(webWindow(), mpvWindow(), coverWindow()));
  const win32::Window* mpv = model().window(mpvWindow());
  EXPECT_EQ(mpv->className, "Dorv Inner");
  EXPECT_EQ(mpv->exStyle, WS_EX_TRANSPARENT);
  EXPECT_EQ(mpv->style, WS_CHILD | WS_VISIBLE);
  for (HWND child : {mpvWindow(), coverWindow(), webWindow()})
  {
    EXPECT_EQ(childRect(child), (RECT{0, 0, 1280, 720}));
    const DWORD style = model().window(child)->style;
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(child));
  }
  EXPECT_TRUE(web->flags() & Qt::FramelessWindowHint);

  // Both views are told the main window's DPI, with their own rectangle as the suggestion.
  for (HWND view : {webWindow(), coverWindow()})
  {
    const auto messages = model().messagesTo(view);
    const auto dpi = std::find_if(messages.begin(), messages.end(),
                                  [](const win32::Message& m) { return m.message == WM_DPICHANGED; });
    ASSERT_NE(dpi, messages.end());
    EXPECT_EQ(dpi->wParam, MAKEWPARAM(96, 96));
  }
}

TEST_F(WinSetup, EachSetUpFailureEndsInItsRuntimeException)
{
  struct Case
  {
    const char* function;
    int after;
    const char* message;
  };
  const Case cases[] = {
    {"RegisterClassExA", 0, "Failed to register main window class"},
    {"RegisterClassExA", 1, "Failed to register inner window class"},
    {"CreateWindowExA", 0, "Failed to create main window"},
    {"CreateWindowExA", 1, "Failed to create MPV window"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    stop();
    model().reset();
    start(appearance(QWindow::Windowed, 100, 100, 640, 360));
    model().failCall(c.function, ERROR_NOT_ENOUGH_MEMORY, c.after);
    try
    {
      app->createWindows();
      ADD_FAILURE() << "no exception";
    }
    catch (const RuntimeException& e)
    {
      EXPECT_EQ(e.message, QString::fromLatin1(c.message));
    }
    EXPECT_EQ(cover, nullptr) << "no view is loaded after a failed window";
  }
}

TEST_F(WinSetup, FilesDroppedOnTheEmbeddedWebWindowReachItsDropTarget)
{
  startWindowed();
  IDropTarget* target = win32::windowDropTarget(web.get());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(model().registeredDropTarget(webWindow()), target);
  EXPECT_EQ(model().externalLocks(target), 1);

  ASSERT_TRUE(model().dropOn(webWindow()));
  EXPECT_EQ(win32::dropsReceived(web.get()), 1);

  // The host's reference and lock go with it: no drop target is left behind.
  stop();
  EXPECT_EQ(win32::liveDropTargets(), 0);
}

TEST_F(WinSetup, ClosingTheMainWindowEndsTheEventLoopWithExitCodeZero)
{
  startWindowed();
  const HWND main = mainWindow();
  QTimer::singleShot(0, [main] { model().userCommand(main, SC_CLOSE); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(5000);

  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(IsWindow(mpvWindow()));
  EXPECT_EQ(model().postedQuitCode(), 0);
}

DORV_WIN_HOST_TEST_MAIN

TEST_F(WinSetup, TheMediaKeysAttachToTheMainWindowAndFollowTheEngine)
{
  win32::RuntimeModel::instance().reset();
  win32::RuntimeModel::instance().registerMediaClasses();
  startWindowed();
  // The engine reports its first state (stopped) once its set-up on its own thread has observed
  // it; that report must not land after the one this test makes. It is waited for as for any
  // event, however long a busy machine takes; only when it came before the spy does none come,
  // and the wait then ends at its bound.
  QSignalSpy firstReport(app->engine().get(), &Engine::onStopped);
  if (firstReport.isEmpty())
    firstReport.wait(60000);
  EXPECT_EQ(win32::RuntimeModel::instance().controls(mainWindow()).handlers, 0) << "set up only when running";
  Q_EMIT app->running();
  EXPECT_EQ(win32::RuntimeModel::instance().controls(mainWindow()).handlers, 1);

  std::thread([engine = app->engine()] {
    Q_EMIT engine->onQueued(
      QVariantMap{{"type", "audio"}, {"decision", QVariantMap{{"metadataItem", QVariantMap{{"title", "Song"}}}}}});
    Q_EMIT engine->onPlaybackStateChanged(PlaybackState::Playing);
  }).join();
  EXPECT_TRUE(QTest::qWaitFor(
    [this] { return win32::RuntimeModel::instance().controls(mainWindow()).status == MediaPlaybackStatus_Playing; },
    30000));
  EXPECT_EQ(win32::RuntimeModel::instance().controls(mainWindow()).musicTitle, "Song");

  const HWND window = mainWindow();
  stop();
  EXPECT_EQ(win32::RuntimeModel::instance().controls(window).handlers, 0) << "removed with the input manager";
  win32::RuntimeModel::instance().reset();
}
