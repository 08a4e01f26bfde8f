// Full screen, the window procedure's messages, the DPI-scaled video placement and the video's
// place in the window stack, over the window model.

#include "win_host_fixture.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <set>
#include <vector>

using ::testing::ElementsAre;

namespace
{

class WinWindow : public WinHostFixture
{
};

// Collects the distinct visibilities a visibilityChanged spy recorded, read from each signal's
// first argument. A set is used, so a value reported several times counts once, and a test can
// check that one value was the only one ever reported.
std::set<int> visibilities(const QSignalSpy& spy)
{
  std::set<int> values;
  for (const QList<QVariant>& args : spy)
    values.insert(args.at(0).value<QWindow::Visibility>());
  return values;
}

// Counts the keys a window receives.
class KeyRecorder : public QObject
{
public:
  // Key codes in the order they arrived; tests clear it before each case so only that case's
  // presses are compared.
  std::vector<int> pressed;

protected:
  // Returns false so every event, key presses included, still reaches the window; the filter only
  // records.
  bool eventFilter(QObject*, QEvent* event) override
  {
    if (event->type() == QEvent::KeyPress)
      pressed.push_back(static_cast<QKeyEvent*>(event)->key());
    return false;
  }
};

// Builds a WM_APPCOMMAND lParam: the command and the device flag share the high word and the
// key-state low word stays zero. FAPPCOMMAND_KEY is 0, so the default leaves only the command
// there.
LPARAM appCommand(short command, WORD device = FAPPCOMMAND_KEY)
{
  return MAKELPARAM(0, WORD(command) | device);
}

}  // namespace

TEST_F(WinWindow, FullScreenOnTheSecondMonitorCoversItAndRestoresToMaximized)
{
  twoMonitors();
  // x = 2400 falls inside the second monitor's span of 1920 to 4480, so the maximized window opens
  // there.
  start(appearance(QWindow::Maximized, 2400, 200, 1280, 720));
  app->createWindows();
  ASSERT_TRUE(IsZoomed(mainWindow()));
  ASSERT_EQ(app->screenName(), QStringLiteral("\\\\.\\DISPLAY2"));
  // Kept to prove that leaving full screen brings back the same normal rectangle.
  const RECT normal = model().window(mainWindow())->normalRect;

  QSignalSpy visibility(app.get(), &Application::visibilityChanged);
  app->changeVisibility(QWindow::FullScreen, true);

  const win32::Window* main = model().window(mainWindow());
  // The caption and thick frame go, but the system menu and minimize and maximize boxes stay.
  EXPECT_EQ(main->style & (WS_CAPTION | WS_THICKFRAME), 0u);
  EXPECT_EQ(main->style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  EXPECT_EQ(main->exStyle & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), 0u);
  // The monitor's full bounds, not its work area, whose bottom is 1400.
  EXPECT_EQ(windowRect(mainWindow()), (RECT{1920, 0, 4480, 1440})) << "the whole monitor, taskbar included";
  // With no frame left, the client area is the whole 2560 x 1440 monitor.
  EXPECT_EQ(clientRect(mainWindow()), (RECT{0, 0, 2560, 1440}));
  EXPECT_EQ(childRect(webWindow()), (RECT{0, 0, 2560, 1440}));
  EXPECT_FALSE(IsZoomed(mainWindow()));
  EXPECT_EQ(app->actualVisibility(), QWindow::FullScreen);
  // Maximized stays in the states beside full screen, which is why the toggle below returns to a
  // maximized window.
  EXPECT_EQ(app->actualWindowStates(), Qt::WindowFullScreen | Qt::WindowMaximized);
  // The restore from maximized on the way in is reported as full screen too: no flicker through
  // Windowed reaches the application.
  ASSERT_FALSE(visibility.isEmpty());
  EXPECT_EQ(visibilities(visibility), std::set<int>{QWindow::FullScreen});

  // Asking again while full screen changes nothing and reports nothing.
  visibility.clear();
  // The same states as now, so no visibility report is expected.
  app->setWindowStates(Qt::WindowFullScreen | Qt::WindowMaximized);
  EXPECT_TRUE(visibility.isEmpty());

  app->toggleFullscreen(true);
  main = model().window(mainWindow());
  EXPECT_TRUE(IsZoomed(mainWindow()));
  EXPECT_EQ(main->style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  // Full screen never touched the normal rectangle saved before it.
  EXPECT_EQ(main->normalRect, normal) << "the normal rectangle of before";
  EXPECT_EQ(app->screenName(), QStringLiteral("\\\\.\\DISPLAY2"));
  EXPECT_EQ(app->actualVisibility(), QWindow::Maximized);
  EXPECT_EQ(app->windowStates(), Qt::WindowMaximized);
}

TEST_F(WinWindow, LeavingFullScreenRestoresTheNormalWindow)
{
  startWindowed();
  const RECT before = windowRect(mainWindow());
  QSignalSpy visibility(app.get(), &Application::visibilityChanged);

  app->setWindowStates(Qt::WindowFullScreen);
  // The full bounds of the primary monitor, which this test's window is on.
  EXPECT_EQ(windowRect(mainWindow()), (RECT{0, 0, 1920, 1080}));
  app->setWindowStates({});
  // Leaving full screen puts the frame back, so the outer rectangle equals the one recorded
  // before.
  EXPECT_EQ(windowRect(mainWindow()), before);
  EXPECT_EQ(model().window(mainWindow())->style, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_EQ(app->actualVisibility(), QWindow::Windowed);
  ASSERT_FALSE(visibility.isEmpty());
  EXPECT_EQ(visibility.last().at(0).value<QWindow::Visibility>(), QWindow::Windowed);
}

TEST_F(WinWindow, SizeMessagesReportTheVisibilityOfTheirSizeType)
{
  struct Case
  {
    const char* name;
    bool fullScreen;
    WPARAM type;
    std::vector<int> reported;
    // How many windowFrameChanged signals the size message must cause: only the restored cases
    // cause one.
    int frames;
  };
  const Case cases[] = {
    {"maximized", false, SIZE_MAXIMIZED, {QWindow::Maximized}, 0},
    {"minimized", false, SIZE_MINIMIZED, {QWindow::Minimized}, 0},
    {"restored", false, SIZE_RESTORED, {QWindow::Windowed}, 1},
    {"restored in full screen", true, SIZE_RESTORED, {QWindow::FullScreen}, 1},
    {"another window maximized", false, SIZE_MAXSHOW, {}, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    stop();
    model().reset();
    startWindowed();
    // Full screen is entered before the spies are made, so its own reports are not counted.
    if (c.fullScreen)
      app->setWindowStates(Qt::WindowFullScreen);
    QSignalSpy visibility(app.get(), &Application::visibilityChanged);
    QSignalSpy frames(app.get(), &Application::windowFrameChanged);
    // Cleared so that the first message recorded for the web window is the forwarded WM_SIZE.
    model().clearMessages();

    // The size values are arbitrary; they are checked to be passed on unchanged.
    const LPARAM size = MAKELPARAM(800, 600);
    EXPECT_EQ(SendMessageA(mainWindow(), WM_SIZE, c.type, size), 0);

    std::vector<int> reported;
    for (const QList<QVariant>& args : visibility)
      reported.push_back(args.at(0).value<QWindow::Visibility>());
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(frames.count(), c.frames);
    // The web window hears of it with the same parameters and keeps filling the client area.
    const auto toWeb = model().messagesTo(webWindow());
    ASSERT_FALSE(toWeb.empty());
    EXPECT_EQ(toWeb.front().message, WM_SIZE);
    EXPECT_EQ(toWeb.front().wParam, c.type);
    EXPECT_EQ(toWeb.front().lParam, size);
    EXPECT_EQ(childRect(webWindow()), clientRect(mainWindow()));
  }
}

TEST_F(WinWindow, MediaCommandsOfTheMainWindowReachTheWebWindowAsMediaKeys)
{
  startWindowed();
  KeyRecorder keys;
  web->installEventFilter(&keys);

  struct Case
  {
    short command;
    // Commands other than the media ones mapped above give 0 here.
    int key;  // 0: not forwarded
  };
  const Case cases[] = {
    {APPCOMMAND_MEDIA_NEXTTRACK, Qt::Key_MediaNext},
    {APPCOMMAND_MEDIA_PREVIOUSTRACK, Qt::Key_MediaPrevious},
    {APPCOMMAND_MEDIA_STOP, Qt::Key_MediaStop},
    {APPCOMMAND_MEDIA_PLAY_PAUSE, Qt::Key_MediaTogglePlayPause},
    {APPCOMMAND_MEDIA_PLAY, Qt::Key_MediaPlay},
    {APPCOMMAND_MEDIA_PAUSE, Qt::Key_MediaPause},
    {APPCOMMAND_MEDIA_RECORD, Qt::Key_MediaRecord},
    {APPCOMMAND_MEDIA_FAST_FORWARD, Qt::Key_AudioForward},
    {APPCOMMAND_MEDIA_REWIND, Qt::Key_AudioRewind},
    {APPCOMMAND_MEDIA_CHANNEL_UP, Qt::Key_ChannelUp},
    {APPCOMMAND_MEDIA_CHANNEL_DOWN, Qt::Key_ChannelDown},
    {APPCOMMAND_VOLUME_MUTE, 0},
    {10, 0},
    {15, 0},
    {45, 0},
    {53, 0},
  };
  for (const Case& c : cases)
  {
    // Every device flag is tried, to show that the device bits in lParam change neither the
    // mapping nor the forwarding.
    for (WORD device : {FAPPCOMMAND_KEY, FAPPCOMMAND_MOUSE, FAPPCOMMAND_OEM})
    {
      SCOPED_TRACE(testing::Message() << "command " << c.command << " device " << device);
      keys.pressed.clear();
      model().clearMessages();
      // The main window names itself as the source in wParam, as a command that starts at the main
      // window would.
      const LRESULT result = SendMessageA(mainWindow(), WM_APPCOMMAND, reinterpret_cast<WPARAM>(mainWindow()),
                                          appCommand(c.command, device));
      const auto toWeb = model().messagesTo(webWindow());
      if (c.key)
      {
        // A command that is handled returns 1, so the system takes no further action on it.
        EXPECT_EQ(result, 1);
        ASSERT_EQ(toWeb.size(), 1u);
        EXPECT_EQ(toWeb[0].message, WM_APPCOMMAND);
        // The source is replaced by the web window's handle, while lParam is passed on unchanged.
        EXPECT_EQ(toWeb[0].wParam, reinterpret_cast<WPARAM>(webWindow()));
        EXPECT_EQ(toWeb[0].lParam, appCommand(c.command, device));
        // Exactly one key press per forwarded command.
        EXPECT_THAT(keys.pressed, ElementsAre(c.key));
      }
      else
      {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(toWeb.empty());
        EXPECT_TRUE(keys.pressed.empty());
      }
    }
  }
}

TEST_F(WinWindow, MediaCommandsOfAChildWindowAreLeftToTheSystem)
{
  startWindowed();
  KeyRecorder keys;
  web->installEventFilter(&keys);
  model().clearMessages();

  // A child passes the command up to the main window, naming itself as the source.
  const LRESULT result = SendMessageA(mpvWindow(), WM_APPCOMMAND, reinterpret_cast<WPARAM>(mpvWindow()),
                                      appCommand(APPCOMMAND_MEDIA_PLAY_PAUSE));
  // The main window's answer comes back through the child's default procedure. The command names
  // the child as its source, so it is neither forwarded to the web window nor turned into a key.
  EXPECT_EQ(result, 0);
  const auto toMain = model().messagesTo(mainWindow());
  ASSERT_EQ(toMain.size(), 1u);
  EXPECT_EQ(toMain[0].wParam, reinterpret_cast<WPARAM>(mpvWindow()));
  EXPECT_TRUE(model().messagesTo(webWindow()).empty());
  EXPECT_TRUE(keys.pressed.empty());
}

TEST_F(WinWindow, KeysOfTheMainWindowActivateTheWebWindowAndReachIt)
{
  startWindowed();
  for (UINT message : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP})
  {
    SCOPED_TRACE(message);
    model().clearMessages();
    // The key code and lParam are arbitrary values, checked to arrive unchanged.
    EXPECT_EQ(SendMessageA(mainWindow(), message, 0x41, 0x1E0001), 0);
    const auto toWeb = model().messagesTo(webWindow());
    ASSERT_EQ(toWeb.size(), 2u);
    // Activation comes first, with lParam naming the web window itself.
    EXPECT_EQ(toWeb[0].message, WM_ACTIVATE);
    EXPECT_EQ(toWeb[0].wParam, WA_ACTIVE);
    EXPECT_EQ(toWeb[0].lParam, reinterpret_cast<LPARAM>(webWindow()));
    EXPECT_EQ(toWeb[1].message, message);
    EXPECT_EQ(toWeb[1].wParam, 0x41u);
    EXPECT_EQ(toWeb[1].lParam, 0x1E0001);
  }
}

TEST_F(WinWindow, VideoPlacementIsScaledToTheWindowsDpi)
{
  struct Case
  {
    UINT dpi;
    double width, height, gutter;
    double scaledWidth, scaledHeight, scaledGutter;
  };
  // At 144 DPI the factor is 144 / 96 = 1.5, so 320 x 180 with a 16 gutter becomes 480 x 270 with
  // a 24 gutter. The value -1 is passed through unscaled.
  const Case cases[] = {
    {144, 320, 180, 16, 480, 270, 24},
    {144, -1, -1, 16, -1, -1, 24},
    {144, 320.9, 180, 16.9, 480, 270, 24},  // numbers are truncated before scaling
    {96, 320, 180, 16, 320, 180, 16},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.width << " x " << c.height);
    stop();
    model().reset();
    twoMonitors(c.dpi);
    // The window is placed on the second monitor, so it takes that monitor's DPI.
    start(appearance(QWindow::Windowed, 2400, 200, 1920, 1080));
    app->createWindows();
    ASSERT_EQ(GetDpiForWindow(mainWindow()), c.dpi);

    app->positionVideo(QStringLiteral("bottom-right"), c.width, c.height, c.gutter, c.gutter, false);
    const VideoPlacement& placed = app->videoPlacement();
    EXPECT_EQ(placed.position, VideoPosition::BottomRight);
    EXPECT_EQ(placed.width, c.scaledWidth);
    EXPECT_EQ(placed.height, c.scaledHeight);
    EXPECT_EQ(placed.edgeGutterX, c.scaledGutter);
    EXPECT_EQ(placed.edgeGutterY, c.scaledGutter);

    // The expected rectangle comes from the application's own videoRect for its current geometry,
    // converted to right and bottom edges.
    const Rect expected = app->videoRect(app->windowGeometry());
    const RECT video{LONG(expected.x), LONG(expected.y), LONG(expected.x + expected.width),
                     LONG(expected.y + expected.height)};
    EXPECT_EQ(childRect(mpvWindow()), video);
    EXPECT_EQ(childRect(coverWindow()), video);
  }
}

TEST_F(WinWindow, ResizingKeepsTheVideoAtItsCornerAndTheWebWindowFull)
{
  startWindowed();
  app->positionVideo(QStringLiteral("bottom-right"), 480, 270, 24, 24, false);
  // For bottom-right, left = 1280 - 480 - 24 = 776 and top = 720 - 270 - 24 = 426.
  EXPECT_EQ(childRect(mpvWindow()), (RECT{1280 - 480 - 24, 720 - 270 - 24, 1280 - 24, 720 - 24}));

  app->setWindowGeometry(Rect{50, 50, 1600, 900});
  EXPECT_EQ(app->windowGeometry(), (Rect{50, 50, 1600, 900}));
  // After the resize the same offsets are measured from the new 1600 x 900 corner.
  EXPECT_EQ(childRect(mpvWindow()), (RECT{1600 - 480 - 24, 900 - 270 - 24, 1600 - 24, 900 - 24}));
  EXPECT_EQ(childRect(coverWindow()), childRect(mpvWindow()));
  EXPECT_EQ(childRect(webWindow()), (RECT{0, 0, 1600, 900}));
}

TEST_F(WinWindow, VideoStacksAboveAndUnderThePage)
{
  startWindowed();
  // The last argument true moves the video and cover under the web window, as its children.
  app->positionVideo(QStringLiteral("top-left"), 640, 360, 0, 0, true);
  EXPECT_EQ(GetParent(mpvWindow()), webWindow());
  EXPECT_EQ(GetParent(coverWindow()), webWindow());
  // Listed top first, so the cover lies over the video inside the web window.
  EXPECT_THAT(model().children(webWindow()), ElementsAre(coverWindow(), mpvWindow()));
  EXPECT_THAT(model().children(mainWindow()), ElementsAre(webWindow()));
  EXPECT_EQ(childRect(mpvWindow()), (RECT{0, 0, 640, 360}));

  // A second placement on the same side moves the windows but does not re-parent them.
  model().clearCalls();
  app->positionVideo(QStringLiteral("top-left"), 320, 180, 0, 0, true);
  // As the model records calls, no SetParent call was made.
  EXPECT_TRUE(model().callsOf("SetParent").empty());
  EXPECT_EQ(childRect(coverWindow()), (RECT{0, 0, 320, 180}));

  // With false, both windows return to the main window, under the web window, in the stack they
  // had at set-up.
  app->positionVideo(QStringLiteral("top-left"), -1, -1, 0, 0, false);
  EXPECT_EQ(GetParent(mpvWindow()), mainWindow());
  EXPECT_EQ(GetParent(coverWindow()), mainWindow());
  EXPECT_THAT(model().children(mainWindow()), ElementsAre(webWindow(), mpvWindow(), coverWindow()));
  EXPECT_TRUE(model().children(webWindow()).empty());
}

TEST_F(WinWindow, StaysOnTopIsTheMainWindowsTopmostBit)
{
  startWindowed();
  for (bool on : {true, false})
  {
    SCOPED_TRACE(on);
    model().clearCalls();
    app->applyStaysOnTop(on);
    EXPECT_EQ(app->staysOnTop(), on);
    const auto calls = model().callsOf("SetWindowPos");
    ASSERT_EQ(calls.size(), 1u);
    // In the model's record of the call, args[0] holds the insert-after handle and args[5] holds
    // the flags. The flags leave position, size and activation unchanged.
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<std::intptr_t>(on ? HWND_TOPMOST : HWND_NOTOPMOST));
    EXPECT_EQ(calls[0].args[5], std::intptr_t(SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE));
  }
}

TEST_F(WinWindow, TheWindowsDpiChangeIsForwardedToBothViews)
{
  startWindowed();
  model().clearMessages();
  EXPECT_EQ(SendMessageA(mainWindow(), WM_DPICHANGED, MAKEWPARAM(120, 120), 0), 0);
  for (HWND view : {webWindow(), coverWindow()})
  {
    const auto messages = model().messagesTo(view);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, WM_DPICHANGED);
    EXPECT_EQ(messages[0].wParam, MAKEWPARAM(120, 120));
    // The nonzero lParam is the view's own rectangle, sent as the suggested one.
    EXPECT_NE(messages[0].lParam, 0) << "with the view's own rectangle";
  }
  // The web window first, then the cover.
  EXPECT_EQ(model().messages().at(1).hwnd, webWindow());
}

TEST_F(WinWindow, EachRequestedVisibilityShowsTheWindowInItsState)
{
  struct Case
  {
    QWindow::Visibility requested;
    QWindow::Visibility shown;
    Qt::WindowStates states;
  };
  const Case cases[] = {
    {QWindow::Hidden, QWindow::Windowed, {}},
    {QWindow::AutomaticVisibility, QWindow::Windowed, {}},
    {QWindow::Windowed, QWindow::Windowed, {}},
    {QWindow::Minimized, QWindow::Minimized, Qt::WindowMinimized},
    {QWindow::Maximized, QWindow::Maximized, Qt::WindowMaximized},
    {QWindow::FullScreen, QWindow::FullScreen, Qt::WindowFullScreen},
    {QWindow::Visibility(7), QWindow::Windowed, {}},  // ignored: the window stays as it was
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(int(c.requested));
    stop();
    model().reset();
    startWindowed();
    app->setVisibility(c.requested);
    EXPECT_EQ(app->actualVisibility(), c.shown);
    EXPECT_EQ(app->actualWindowStates(), c.states);
    // Even a Hidden request leaves the main window shown.
    EXPECT_TRUE(IsWindowVisible(mainWindow()));
  }
}

// Defines this binary's main. It sets the offscreen Qt platform only if none is set already, and
// then runs the tests, each of which makes its own application.
DORV_WIN_HOST_TEST_MAIN
