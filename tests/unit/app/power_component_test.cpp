/*
 * Checks the neutral power component: one shared instance that reports no capabilities, refuses
 * power off, reboot and suspend, ignores screensaver changes, and ends the running event loop with
 * code zero from exit().
 */
#include "app/PowerComponent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

TEST(PowerComponent, NeutralComponentOffersNothingAndRefusesEveryAction)
{
  PowerComponent& power = PowerComponent::instance();
  EXPECT_EQ(&power, &PowerComponent::instance());
  EXPECT_EQ(power.capabilities(), 0);
  for (int bit : {PowerComponent::CAP_POWER_OFF, PowerComponent::CAP_REBOOT, PowerComponent::CAP_SUSPEND})
    EXPECT_FALSE(power.hasCapability(bit)) << bit;
  EXPECT_FALSE(power.powerOff());
  EXPECT_FALSE(power.reboot());
  EXPECT_FALSE(power.suspend());
  power.setScreensaverEnabled(false);
  power.setScreensaverEnabled(true);
}

TEST(PowerComponent, ExitEndsTheEventLoopWithCodeZero)
{
  bool result = false;
  // Queued with a zero delay so that exit runs only once exec has started the loop it is meant to
  // end.
  QTimer::singleShot(0, [&result] { result = PowerComponent::instance().exit(); });
  // Bounds the wait should exit never reach the loop; its code would show as the result.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(result);
}
