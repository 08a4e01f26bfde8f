/*
 * Drives the Windows power component against PowerModel, which plays back a PowerScript of results
 * and errors and records each system call with its arguments. Every test resets the model, fills a
 * script, and only then builds the component, whose construction runs the privilege steps that
 * decide its capabilities. The checks then read the recorded calls: the token access and privilege
 * adjustment, the shutdown flags and reason, the suspend arguments and the thread execution state.
 */
#include "app/WinPowerComponent.h"
#include "platform/win32/PowerModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using win32::PowerModel;
using win32::PowerScript;

namespace
{

class WinPower : public ::testing::Test
{
protected:
  void SetUp() override { PowerModel::instance().reset(); }

  // The script must be in place before construction, since the calls checked right after make are
  // made while the component is built.
  static std::unique_ptr<WinPowerComponent> make(const PowerScript& script)
  {
    PowerModel::instance().setScript(script);
    return std::make_unique<WinPowerComponent>();
  }
};

// One privilege outcome: script alters a default PowerScript, capabilities is the expected
// bitmask, and tokenOpened tells whether a token was opened and so had to be closed.
struct PrivilegeCase
{
  const char* name;
  std::function<void(PowerScript&)> script;
  int capabilities;
  bool tokenOpened;
};

}  // namespace

TEST_F(WinPower, CapabilitiesFollowTheStepOfThePrivilegeThatFails)
{
  // Any failing step leaves 4, the suspend bit alone; only a refused OpenProcessToken leaves no
  // opened token to count.
  const PrivilegeCase cases[] = {
    {"granted", [](PowerScript&) {}, 7, true},
    {"token not opened", [](PowerScript& s) { s.openProcessTokenError = ERROR_ACCESS_DENIED; }, 4, false},
    {"privilege unknown", [](PowerScript& s) { s.lookupPrivilegeError = ERROR_NO_SUCH_PRIVILEGE; }, 4, true},
    {"adjustment failed", [](PowerScript& s) { s.adjustPrivilegesError = ERROR_ACCESS_DENIED; }, 4, true},
    {"privilege not assigned", [](PowerScript& s) { s.shutdownPrivilegeHeld = false; }, 4, true},
  };
  for (const PrivilegeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, so each case resets the model, or the call records and token
    // counts of earlier cases would add up.
    PowerModel::instance().reset();
    PowerScript script;
    c.script(script);
    auto power = make(script);

    EXPECT_EQ(power->capabilities(), c.capabilities);
    EXPECT_EQ(power->hasCapability(PowerComponent::CAP_POWER_OFF), c.capabilities == 7);
    EXPECT_EQ(power->hasCapability(PowerComponent::CAP_REBOOT), c.capabilities == 7);
    EXPECT_TRUE(power->hasCapability(PowerComponent::CAP_SUSPEND));
    EXPECT_EQ(PowerModel::instance().tokensOpened(), c.tokenOpened ? 1 : 0);
    EXPECT_EQ(PowerModel::instance().openTokens(), 0) << "the token is closed in every case";
  }
}

TEST_F(WinPower, EnablesExactlyTheShutdownPrivilegeOnTheProcessToken)
{
  make(PowerScript{});
  const auto open = PowerModel::instance().callsOf("OpenProcessToken");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].args[1], std::intptr_t(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
  const auto lookup = PowerModel::instance().callsOf("LookupPrivilegeValueA");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(lookup[0].args[0], 0) << "looked up on the local system";
  const auto adjust = PowerModel::instance().callsOf("AdjustTokenPrivileges");
  ASSERT_EQ(adjust.size(), 1u);
  // token, disableAll, bufferLength, previousState, returnLength, count, luid, attributes
  EXPECT_EQ(adjust[0].args[1], FALSE);
  // No previous state is asked for, and exactly one privilege is set.
  EXPECT_EQ(adjust[0].args[3], 0);
  EXPECT_EQ(adjust[0].args[5], 1);
  EXPECT_EQ(adjust[0].args[6], 19);
  EXPECT_EQ(adjust[0].args[7], std::intptr_t(SE_PRIVILEGE_ENABLED));
}

TEST_F(WinPower, ShutdownAndRestartAskForAPlannedApplicationShutdownWithTheirFlags)
{
  struct Case
  {
    const char* name;
    bool windows8;
    bool reboot;
    DWORD result;
    DWORD flags;
    bool started;
  };
  // Only a power off on Windows 8 or later adds SHUTDOWN_HYBRID; a refused result changes the
  // return value, never the flags.
  const Case cases[] = {
    {"power off", true, false, ERROR_SUCCESS, SHUTDOWN_POWEROFF | SHUTDOWN_INSTALL_UPDATES | SHUTDOWN_HYBRID, true},
    {"power off before Windows 8", false, false, ERROR_SUCCESS, SHUTDOWN_POWEROFF | SHUTDOWN_INSTALL_UPDATES, true},
    {"reboot", true, true, ERROR_SUCCESS, SHUTDOWN_RESTART | SHUTDOWN_INSTALL_UPDATES, true},
    {"power off refused", true, false, ERROR_ACCESS_DENIED,
     SHUTDOWN_POWEROFF | SHUTDOWN_INSTALL_UPDATES | SHUTDOWN_HYBRID, false},
    {"reboot refused", true, true, ERROR_ACCESS_DENIED, SHUTDOWN_RESTART | SHUTDOWN_INSTALL_UPDATES, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PowerModel::instance().reset();
    PowerScript script;
    script.windows8OrGreater = c.windows8;
    script.shutdownResult = c.result;
    auto power = make(script);
    // The action reports a start only when the scripted result is ERROR_SUCCESS, and either way
    // makes exactly one call.
    EXPECT_EQ(c.reboot ? power->reboot() : power->powerOff(), c.started);
    const auto calls = PowerModel::instance().callsOf("InitiateShutdownW");
    ASSERT_EQ(calls.size(), 1u);
    // machine, message, grace period, flags, reason
    EXPECT_EQ(calls[0].args[0], 0);
    EXPECT_EQ(calls[0].args[1], 0);
    EXPECT_EQ(calls[0].args[2], 0);
    EXPECT_EQ(calls[0].args[3], std::intptr_t(c.flags));
    EXPECT_EQ(calls[0].args[4], std::intptr_t(SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION));
  }
}

TEST_F(WinPower, WithoutThePrivilegeShutdownIsStillAttemptedAndTheRefusalReported)
{
  PowerScript script;
  script.shutdownPrivilegeHeld = false;
  script.shutdownResult = ERROR_ACCESS_DENIED;
  auto power = make(script);
  // Capabilities show suspend alone, yet powerOff still calls InitiateShutdownW and returns the
  // refusal.
  EXPECT_EQ(power->capabilities(), 4);
  EXPECT_FALSE(power->powerOff());
  EXPECT_EQ(PowerModel::instance().callsOf("InitiateShutdownW").size(), 1u);
}

TEST_F(WinPower, SuspendSleepsWithForceAndReportsTheResult)
{
  for (BOOLEAN result : {BOOLEAN(1), BOOLEAN(0)})
  {
    PowerModel::instance().reset();
    PowerScript script;
    script.suspendResult = result;
    auto power = make(script);
    // The scripted result 1 gives true and 0 gives false, with the same call made both times.
    EXPECT_EQ(power->suspend(), result == 1);
    const auto calls = PowerModel::instance().callsOf("SetSuspendState");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::intptr_t>{0, 1, 0})) << "sleep, forced, wake events kept";
  }
}

TEST_F(WinPower, ScreensaverHoldIsAStateNotACount)
{
  auto power = make(PowerScript{});
  // Each call sets the state outright: two disables and one enable give three calls, and the
  // single enable drops back to ES_CONTINUOUS alone.
  power->setScreensaverEnabled(false);
  EXPECT_EQ(PowerModel::threadExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
  power->setScreensaverEnabled(false);
  power->setScreensaverEnabled(true);
  EXPECT_EQ(PowerModel::threadExecutionState(), ES_CONTINUOUS);
  EXPECT_EQ(PowerModel::instance().callsOf("SetThreadExecutionState").size(), 3u);
}
