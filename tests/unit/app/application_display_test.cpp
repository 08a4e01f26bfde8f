// The application's display policy: made by init, handed to the bridge, and holding the cursor
// back through the keyboard filter while it switches the display's mode.

#include "application_fake_host.h"

#include "app/ApplicationShell.h"
#include "app/WebBridge.h"
#include "display/DisplayComponent.h"
#include "fixtures/PromiseOutcome.h"
#include "input/EventFilter.h"
#include "platform/win32/DisplayModel.h"
#include "unit/TestLog.h"

#include <QMouseEvent>
#include <QWindow>

DORV_GUARD_ERROR_LINES();

namespace
{
// One TV at 1920x1080 60 Hz that also offers 24 Hz.
win32::DisplaySet tvAt60()
{
  win32::DisplayDevice tv;
  tv.name = u"\\\\.\\DISPLAY1";
  tv.description = u"TV";
  tv.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
  tv.modes = {win32::makeDevMode(1920, 1080, 32, 60), win32::makeDevMode(1920, 1080, 32, 24)};
  tv.current = tv.modes[0];
  win32::DisplaySet set;
  set.devices.push_back(tv);
  return set;
}

class ApplicationDisplay : public FakeHostFixture
{
protected:
  void SetUp() override
  {
    FakeHostFixture::SetUp();
    win32::DisplayModel::instance().script(tvAt60(), false);
  }
  void TearDown() override { win32::DisplayModel::instance().followScreens(); }

  // A mouse move through the keyboard filter, as the web window delivers it.
  static void moveMouse()
  {
    QObject window;
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EventFilter::instance().eventFilter(&window, &move);
  }
};
}  // namespace

TEST_F(ApplicationDisplay, ASwitchHoldsTheCursorBackAndThePolicyReachesTheBridge)
{
  FakeHost& host = start();
  const std::shared_ptr<DisplayComponent> display = host.display();
  ASSERT_TRUE(display);
  ApplicationShell shell(host);
  EXPECT_EQ(gatherBridgeServices(host, shell).display, display.get());

  QWindow window;
  window.setGeometry(100, 100, 800, 600);
  display->setApplicationWindow(&window);

  host.setCursorVisible(false);
  moveMouse();
  EXPECT_TRUE(host.isCursorVisible()) << "without a switch a move shows the cursor";

  host.setCursorVisible(false);
  Outcome switched;
  observe(display->switchToBestVideoMode(24.f, 0, 0, std::nullopt, 0), &switched);
  ASSERT_TRUE(switched.waitFor());
  EXPECT_EQ(switched.value, std::optional<bool>(true));
  EXPECT_EQ(win32::DisplayModel::instance().state().devices[0].current.dmDisplayFrequency, 24u);
  moveMouse();
  EXPECT_FALSE(host.isCursorVisible()) << "the move the switch caused showed the cursor";

  display->setApplicationWindow(nullptr);
  stop();
  EXPECT_EQ(display.use_count(), 1) << "the application released its display policy";
}

DORV_FAKE_HOST_TEST_MAIN
