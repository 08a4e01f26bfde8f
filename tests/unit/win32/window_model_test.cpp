// The window functions over the window model: the messages a window procedure receives for what
// happens to its window, monitors and DPI, and the platform window a QWindow is given.

#include "platform/win32/QtWindowHandle.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowModel.h"

#include <gmock/gmock.h>

#include <QWindow>

#include <climits>
#include <vector>

using win32::WindowModel;

namespace
{

// Every message recordingProc sees, in arrival order and for all windows together; SetUp empties
// it, and the tests clear it again before each step they check.
std::vector<win32::Message> received;

// Records the message, then lets DefWindowProcA answer it, so the windows act as the default
// procedure makes them: an SC_CLOSE turns into WM_CLOSE and then destruction, as the first test
// expects.
LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  received.push_back(win32::Message{hwnd, message, wParam, lParam});
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class WindowModelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The model is reset before the class is registered, so the registration lands in the reset
    // model; RegisterClassExA returns 0 on failure, which ends SetUp and fails the test.
    WindowModel::instance().reset();
    received.clear();
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Test";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
  }

  // Every window of the "Test" class sends its messages through recordingProc; a null parent makes
  // a top-level window.
  static HWND create(DWORD style, int x, int y, int width, int height, HWND parent = nullptr)
  {
    return CreateWindowExA(0, "Test", "t", style, x, y, width, height, parent, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
  }

  // The ids of the messages hwnd received, in order, picked out of the log all windows share.
  static std::vector<UINT> messagesTo(HWND hwnd)
  {
    std::vector<UINT> result;
    for (const win32::Message& m : received)
      if (m.hwnd == hwnd)
        result.push_back(m.message);
    return result;
  }

  // The newest message of that kind, searched from the end of the log; null when there is none, so
  // callers assert before they dereference.
  static const win32::Message* last(UINT message)
  {
    for (auto it = received.rbegin(); it != received.rend(); ++it)
      if (it->message == message)
        return &*it;
    return nullptr;
  }
};

}  // namespace

TEST_F(WindowModelTest, FrameCommandsReachTheProcedureAsTheSystemSendsThem)
{
  // An outer size of 816 by 639 gives a client of 800 by 600, as the WM_SIZE check below shows:
  // the frame takes 16 pixels across and 39 down.
  const HWND hwnd = create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 816, 639);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_THAT(messagesTo(hwnd), ::testing::ElementsAre(WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW));
  ASSERT_NE(last(WM_SIZE), nullptr);
  EXPECT_EQ(last(WM_SIZE)->lParam, MAKELPARAM(800, 600));

  struct Step
  {
    WPARAM command;
    WPARAM sizeType;
    bool zoomed;
    bool iconic;
  };
  // The steps run in order on one window, and each starts from the state the one before left. The
  // third restores a window minimized from maximized.
  const Step steps[] = {
    {SC_MAXIMIZE, SIZE_MAXIMIZED, true, false},
    {SC_MINIMIZE, SIZE_MINIMIZED, false, true},
    {SC_RESTORE, SIZE_MAXIMIZED, true, false},  // a window minimized from maximized comes back maximized
    {SC_RESTORE, SIZE_RESTORED, false, false},
  };
  for (const Step& step : steps)
  {
    // Failures inside the loop are tagged with the command, which tells the steps apart.
    SCOPED_TRACE(step.command);
    // Cleared so last(WM_SIZE) is the size this step sent, not an earlier one.
    received.clear();
    WindowModel::instance().userCommand(hwnd, step.command);
    ASSERT_NE(last(WM_SIZE), nullptr);
    EXPECT_EQ(last(WM_SIZE)->wParam, step.sizeType);
    EXPECT_EQ(bool(IsZoomed(hwnd)), step.zoomed);
    EXPECT_EQ(bool(IsIconic(hwnd)), step.iconic);
  }
  // After the full cycle the window is back where it started: left 100, right 916 = 100 + 816.
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.right, 916);

  // A child checks that closing the parent destroys it too; the child gets only WM_DESTROY and
  // WM_NCDESTROY, with no WM_CLOSE of its own.
  const HWND child = create(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd);
  received.clear();
  WindowModel::instance().userCommand(hwnd, SC_CLOSE);
  EXPECT_THAT(messagesTo(hwnd), ::testing::ElementsAre(WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY));
  EXPECT_THAT(messagesTo(child), ::testing::ElementsAre(WM_DESTROY, WM_NCDESTROY));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowModelTest, MaximizedWindowsFillTheWorkAreaOfTheirMonitorAndDpiFollowsTheMonitor)
{
  // DISPLAY1 at 96 DPI and DISPLAY2 at 144 DPI to its right, each with a work area 40 pixels
  // shorter than the monitor; the last field marks DISPLAY1 as primary, as the lookups below bear
  // out.
  WindowModel::instance().setMonitors({
    win32::Monitor{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
    win32::Monitor{"\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144, false},
  });
  const HWND hwnd = create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600);
  // At x 100 the window lies on DISPLAY1 and takes its DPI.
  EXPECT_EQ(GetDpiForWindow(hwnd), 96u);

  received.clear();
  // Moving to x 2000 puts the window on DISPLAY2. WM_DPICHANGED carries 144 as both the X and the
  // Y DPI. The size stays 800 by 600, so no WM_SIZE comes.
  SetWindowPos(hwnd, nullptr, 2000, 100, 800, 600, SWP_NOZORDER);
  ASSERT_NE(last(WM_DPICHANGED), nullptr);
  EXPECT_EQ(last(WM_DPICHANGED)->wParam, MAKEWPARAM(144, 144));
  EXPECT_EQ(GetDpiForWindow(hwnd), 144u);
  EXPECT_EQ(last(WM_SIZE), nullptr) << "a move alone is no resize";
  EXPECT_NE(last(WM_MOVE), nullptr);

  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  RECT client{};
  // GetClientRect is relative to the client, so right 1920 is the full width of DISPLAY2's work
  // area.
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 1920);
  EXPECT_EQ(client.bottom, 1040 - 23);
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  // The fallback to the primary monitor matters only off every monitor; here the window is on
  // DISPLAY2, whose dwFlags of 0 mean it is not the primary.
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
  EXPECT_EQ(info.dwFlags, 0u);

  // A popup at -5000, -5000 is on no monitor: MONITOR_DEFAULTTONULL gives null, and
  // MONITOR_DEFAULTTOPRIMARY gives DISPLAY1.
  const HWND away = create(WS_POPUP, -5000, -5000, 10, 10);
  EXPECT_EQ(MonitorFromWindow(away, MONITOR_DEFAULTTONULL), nullptr);
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(away, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
}

TEST_F(WindowModelTest, MulDivRoundsToTheNearestAndFailsWithMinusOne)
{
  struct Case
  {
    int number, numerator, denominator, result;
  };
  // 320 * 144 / 96 = 480 scales 96 DPI to 144. 1 * 3 / 2 = 1.5 rounds to 2, and -1.5 rounds away
  // from zero to -2. A zero denominator gives -1, and so does INT_MAX * 4 / 2, which is over the
  // int range.
  const Case cases[] = {
    {320, 144, 96, 480}, {16, 144, 96, 24}, {1, 3, 2, 2}, {-1, 3, 2, -2}, {5, 1, 0, -1}, {INT_MAX, 4, 2, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result)
      << c.number << "*" << c.numerator << "/" << c.denominator;
}

TEST_F(WindowModelTest, AQWindowGetsAPlatformWindowWithADropTargetThatGoesWithIt)
{
  // Counted first so the check at the end concerns only the targets this window made.
  const int targetsBefore = win32::liveDropTargets();
  HWND hwnd = nullptr;
  {
    QWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(10, 20, 300, 200);
    hwnd = nativeWindowHandle(&window);
    ASSERT_NE(hwnd, nullptr);
    // A second request returns the same handle, not a new window.
    EXPECT_EQ(nativeWindowHandle(&window), hwnd);
    const win32::Window* w = WindowModel::instance().window(hwnd);
    // The frameless flag gives WS_POPUP. The rect comes from the geometry: left 10, and bottom 20
    // + 200 = 220.
    EXPECT_TRUE(w->style & WS_POPUP);
    EXPECT_EQ(w->rect.left, 10);
    EXPECT_EQ(w->rect.bottom, 220);
    EXPECT_EQ(WindowModel::instance().registeredDropTarget(hwnd), win32::windowDropTarget(&window));
    EXPECT_EQ(win32::dropTargetReferences(&window), 2) << "the window's own and the registration's";
    // The window is already registered, so a second registration is refused.
    EXPECT_EQ(RegisterDragDrop(hwnd, win32::windowDropTarget(&window)), DRAGDROP_E_ALREADYREGISTERED);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(win32::liveDropTargets(), targetsBefore);
}
