// The display model as the program runs it here: following Qt's screens.

#include "display/WinDisplayManager.h"

#include "fixtures/PromiseOutcome.h"
#include "platform/win32/DisplayModel.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <private/qhighdpiscaling_p.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

DORV_GUARD_ERROR_LINES();

namespace
{

class AddedScreen : public QPlatformScreen
{
public:
  QRect geometry() const override { return {1920, 0, 1280, 720}; }
  int depth() const override { return 30; }
  QImage::Format format() const override { return QImage::Format_RGB32; }
  QString name() const override { return QStringLiteral("Wohnzimmer-TV"); }
  qreal refreshRate() const override { return 59.94; }
};

TEST(RuntimeDisplayModel, ListsQtsScreensWithTheirCurrentModeOnlyAndNoHdr)
{
  // Makes the scripted model derive its devices from Qt's screens. It is called again after
  // scaling so the model picks up the new geometry.
  win32::DisplayModel::instance().followScreens();
  WinDisplayManager manager;
  const QString first = QGuiApplication::primaryScreen()->name();
  ASSERT_EQ(manager.getDisplays().size(), 1u);
  EXPECT_EQ(manager.getDisplays()[0]->name, "Name: " + first.toStdString());

  auto* platformScreen = new AddedScreen;
  // Qt takes this platform screen; it is passed back to handleScreenRemoved at the end.
  QWindowSystemInterface::handleScreenAdded(platformScreen);
  const auto displays = manager.getDisplays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1]->name, "Name: Wohnzimmer-TV");
  EXPECT_EQ(manager.getMainDisplay()->name, displays[0]->name);
  // (1920, 719) is the added screen's bottom-left pixel, and the second screen maps to DISPLAY2.
  const auto tv = std::dynamic_pointer_cast<WinDisplay>(manager.getDisplayAt(QPoint(1920, 719)));
  ASSERT_TRUE(tv);
  EXPECT_EQ(tv->name, "Name: Wohnzimmer-TV");
  EXPECT_EQ(std::u16string(tv->device.DeviceName), u"\\\\.\\DISPLAY2");

  const auto modes = manager.getModes(tv);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0]->toString(), " 1280x  720px30bpp@59.940Hz");
  EXPECT_EQ(manager.getCurrentMode(tv)->toString(), " 1280x  720px30bpp@59.940Hz");
  // Screens taken from Qt have no advanced-colour record, so whether HDR is supported stays
  // unknown.
  EXPECT_FALSE(WinDisplayManager::queryAdvancedColorInfo(*tv).supported.has_value());

  // The mode it is in is no change; any other is refused by the platform.
  Outcome same;
  // Requesting the mode already set makes no change, and the switch resolves false.
  observe(manager.setMode(tv, std::dynamic_pointer_cast<WinMode>(modes[0]), false, 0), &same);
  ASSERT_TRUE(same.waitFor());
  EXPECT_EQ(same.value, std::optional<bool>(false));

  TestLog::expectError("Failed to changed DisplayMode, error: -2");
  Outcome other;
  // The platform refuses any other mode with DISP_CHANGE_BADMODE (-2), and the switch still
  // resolves false rather than rejecting.
  observe(manager.setMode(tv, std::make_shared<WinMode>(win32::makeDevMode(1920, 1080, 30, 60), true), false, 0),
          &other);
  ASSERT_TRUE(other.waitFor());
  EXPECT_EQ(other.value, std::optional<bool>(false));

  // Qt scales a screen's geometry by its high-DPI factor; the mode stays in device pixels.
  QScreen* added = QGuiApplication::screens().at(1);
  // At factor 1.5, Qt's logical geometry shrinks to 853x480.
  QHighDpiScaling::setScreenFactor(added, 1.5);
  ASSERT_EQ(added->geometry().size(), QSize(853, 480));
  win32::DisplayModel::instance().followScreens();
  // x = 3199 lies inside the screen only in device pixels, so the lookup does not use the scaled
  // geometry.
  const auto scaled = manager.getDisplayAt(QPoint(1920 + 1279, 0));
  ASSERT_TRUE(scaled);
  const auto scaledMode = manager.getCurrentMode(scaled);
  ASSERT_TRUE(scaledMode);
  EXPECT_EQ(scaledMode->toString(), " 1280x  720px30bpp@59.940Hz");
  // Resets the factor so later tests see an unscaled screen.
  QHighDpiScaling::setScreenFactor(added, 1.0);

  QWindowSystemInterface::handleScreenRemoved(platformScreen);
  // Screen removal reaches the manager asynchronously, so the test polls for up to five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return manager.getDisplays().size() == 1; }, 5000));
}

}  // namespace
