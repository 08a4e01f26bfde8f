/*
 * Tests how DisplayManager picks a mode, checks rate multiples, prints and compares modes, caps
 * settle delays and logs during initialize. Each test fills a ScriptedDisplayManager's modes and
 * current mode and then calls the real DisplayManager logic. tvModes supplies one shared TV list
 * for the table-driven pick test and the logged-weight test. TestLog collects log lines, and tests
 * call lines() first so that output from earlier tests does not count.
 */
#include "ScriptedDisplayManager.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

DORV_GUARD_ERROR_LINES();

namespace
{

using ModeRequest = DisplayManager::ModeRequest;

// A missing hdr means HDR is not wanted and may not change; a given hdr sets the wanted state and
// also allows the change. So request(23.976f, 1920, 1080) gives hdr false and hdrChangeAllowed
// false, while passing true gives true and true.
ModeRequest request(float frameRate, int width, int height, std::optional<bool> hdr = std::nullopt)
{
  ModeRequest r;
  r.frameRate = frameRate;
  r.width = width;
  r.height = height;
  r.hdr = hdr.value_or(false);
  r.hdrChangeAllowed = hdr.has_value();
  return r;
}

// A TV at 1920x1080 60 Hz SDR that also offers HDR.
std::vector<DisplayManager::ModePtr> tvModes()
{
  // clang-format off
  return {
    makeMode(1920, 1080, 60),     makeMode(1920, 1080, 60, true),     makeMode(1920, 1080, 59.94006f),
    makeMode(1920, 1080, 24),     makeMode(1920, 1080, 23.97602f),    makeMode(1920, 1080, 23.97602f, true),
    makeMode(3840, 2160, 23.97602f), makeMode(3840, 2160, 60),        makeMode(1280, 720, 50),
    makeMode(1920, 1080, 50),     makeMode(1920, 1080, 120),          makeMode(1920, 1080, 60, false, 24),
  };
  // clang-format on
}

// One table case for the pick test: a label for SCOPED_TRACE, the request, and the expected
// winner's text.
struct BestRow
{
  const char* name;
  ModeRequest request;
  std::string winner;  // text form, "" for none
};

TEST(DisplayModel, FindBestVideoModeWeighsAndPicks)
{
  const BestRow rows[] = {
    {"worked example: exact rate and size, HDR kept off", request(23.976f, 1920, 1080),
     "[ 1920x 1080px32bpp@23.976Hz]"},
    {"HDR allowed and wanted", request(23.976f, 1920, 1080, true), "[ 1920x 1080px32bpp@23.976Hz HDR]"},
    {"HDR allowed, not wanted", request(23.976f, 1920, 1080, false), "[ 1920x 1080px32bpp@23.976Hz]"},
    {"24 fps takes 24 Hz over 23.976", request(24, 1920, 1080), "[ 1920x 1080px32bpp@24.000Hz]"},
    {"59.94 fps takes 59.94 Hz over 60", request(59.94f, 1920, 1080), "[ 1920x 1080px32bpp@59.940Hz]"},
    {"60 fps stays on the current mode", request(60, 1920, 1080), "[ 1920x 1080px32bpp@60.000Hz]"},
    {"25 fps on 50 Hz", request(25, 1920, 1080), "[ 1920x 1080px32bpp@50.000Hz]"},
    {"rate 0: only the current rate, current wins over the 24-bit twin", request(0, 1920, 1080),
     "[ 1920x 1080px32bpp@60.000Hz]"},
    {"rate NaN counts as 0", request(std::numeric_limits<float>::quiet_NaN(), 1920, 1080),
     "[ 1920x 1080px32bpp@60.000Hz]"},
    {"0x0 keeps the size", request(50, 0, 0), "[ 1920x 1080px32bpp@50.000Hz]"},
    {"1920x800 allows 1920x1080", request(23.976f, 1920, 800), "[ 1920x 1080px32bpp@23.976Hz]"},
    {"1440x1080 allows 1920x1080", request(23.976f, 1440, 1080), "[ 1920x 1080px32bpp@23.976Hz]"},
    {"1000x500 allows no size change", request(50, 1000, 500), "[ 1920x 1080px32bpp@50.000Hz]"},
    {"1280x720 request takes the 720 row", request(50, 1280, 720), "[ 1280x  720px32bpp@50.000Hz]"},
  };
  // Every row shares this manager, whose current mode is 1920x1080 at 60 Hz SDR, so rows with a
  // zero rate or a 0x0 size fall back to that mode.
  ScriptedDisplayManager manager;
  manager.modes = tvModes();
  manager.current = makeMode(1920, 1080, 60);
  for (const BestRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    const DisplayManager::ModePtr best = manager.findBestVideoMode(manager.display, row.request);
    // Brackets keep the padded leading spaces visible in failure output, and a null result turns
    // into an empty string so it can only match a row expecting none.
    EXPECT_EQ(best ? "[" + best->toString() + "]" : std::string(), row.winner);
  }
}

TEST(DisplayModel, WorkedExampleWeightsAreLogged)
{
  TestLog& log = TestLog::instance();
  // lines() returns the buffered lines and drains them, so this call discards output from earlier
  // tests.
  log.lines();
  ScriptedDisplayManager manager;
  manager.modes = tvModes();
  manager.current = makeMode(1920, 1080, 60);
  manager.findBestVideoMode(manager.display, request(23.976f, 1920, 1080));
  const QStringList lines = log.lines();
  const auto weight = [&](const char* mode) {
    const QStringList found =
      lines.filter(QStringLiteral("[DisplayManager] [RefreshMatch] Mode %1 has weight ").arg(QLatin1String(mode)));
    return found.size() == 1 ? found.first().section(QLatin1Char(' '), -1).toInt() : -1;
  };
  // The exact-size 23.976 Hz mode weighs more than the 4K one at the same rate. The current 60 Hz
  // mode beats 59.94 Hz only by 105 to 100.
  EXPECT_EQ(weight(" 1920x 1080px32bpp@23.976Hz"), 450);
  EXPECT_EQ(weight(" 3840x 2160px32bpp@23.976Hz"), 360);
  EXPECT_EQ(weight(" 1920x 1080px32bpp@24.000Hz"), 175);
  EXPECT_EQ(weight(" 1920x 1080px32bpp@60.000Hz"), 105);
  EXPECT_EQ(weight(" 1920x 1080px32bpp@59.940Hz"), 100);
  // The HDR twin is never weighed, because this request does not allow an HDR change.
  EXPECT_EQ(lines
              .filter(QStringLiteral("Mode  1920x 1080px32bpp@23.976Hz HDR rejected because it changes hdr and hdr "
                                     "change is disabled"))
              .size(),
            1);
  EXPECT_EQ(lines.filter(QStringLiteral("Found a suitable mode :  1920x 1080px32bpp@23.976Hz")).size(), 1);
}

TEST(DisplayModel, TiesGoToTheHigherRateThenTheFirstListed)
{
  ScriptedDisplayManager manager;
  manager.current = makeMode(1920, 1080, 60);
  // 1000 fps matches no rate: both modes weigh 90 + 10.
  manager.modes = {makeMode(1280, 720, 50), makeMode(1280, 720, 60), makeMode(1280, 720, 30)};
  // The two tied modes differ only in rate, and the 60 Hz one wins.
  DisplayManager::ModePtr best = manager.findBestVideoMode(manager.display, request(1000, 1280, 720));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->toString(), " 1280x  720px32bpp@60.000Hz");

  // Full tie (the rate may not change, so 50 Hz is rejected): the first listed wins.
  manager.modes = {makeMode(1280, 720, 50), makeMode(1280, 720, 60, false, 16), makeMode(1280, 720, 60)};
  // The 16-bit 60 Hz mode is listed before the 32-bit copy of the current mode. Getting 16 bits
  // back shows that a full tie goes to the earlier entry.
  best = manager.findBestVideoMode(manager.display, request(0, 1280, 720));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->bitsPerPixel, 16);
}

TEST(DisplayModel, NothingAcceptableOrNoCurrentModeGivesNull)
{
  ScriptedDisplayManager manager;
  manager.modes = {makeMode(3840, 2160, 24)};
  manager.current = makeMode(1920, 1080, 60);
  // A 0x0 request keeps the current 1080p size, so the only listed 4K mode is not allowed and the
  // result is null.
  EXPECT_EQ(manager.findBestVideoMode(manager.display, request(24, 0, 0)), nullptr);
  EXPECT_TRUE(TestLog::instance().contains(QStringLiteral("Found no suitable videomode")));
  manager.current = nullptr;
  // With no current mode, even an exact 4K match gives null.
  EXPECT_EQ(manager.findBestVideoMode(manager.display, request(24, 3840, 2160)), nullptr);
}

TEST(DisplayModel, IsRefreshMultiple)
{
  struct Row
  {
    const char* name;
    float frameRate;
    float refreshRate;
    bool strict;
    bool loose;
  };
  // Strict accepts only whole multiples, such as 25 on 50 or 29.97 on 59.94. Loose also accepts
  // near ones, such as 24 on 23.976 or 23.976 on 120. Rates below one frame, zero, NaN or infinity
  // fail both.
  const Row rows[] = {
    {"23.976 on itself", 23.976f, 23.976f, true, true},
    {"24 on 23.976", 24, 23.976f, false, true},
    {"25 on 50", 25, 50, true, true},
    {"29.97 on 59.94", 29.97f, 59.94f, true, true},
    {"23.976 on 120", 23.976f, 120, false, true},
    {"23.976 on 59.94", 23.976f, 59.94f, false, false},
    {"0.5 fps rounds to 0", 0.5f, 60, false, false},
    {"0 fps", 0, 60, false, false},
    {"NaN rate", 24, std::numeric_limits<float>::quiet_NaN(), false, false},
    {"NaN frames", std::numeric_limits<float>::quiet_NaN(), 60, false, false},
    {"infinite rate", 24, std::numeric_limits<float>::infinity(), false, false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DisplayManager::isRefreshMultiple(row.frameRate, row.refreshRate, true), row.strict);
    EXPECT_EQ(DisplayManager::isRefreshMultiple(row.frameRate, row.refreshRate, false), row.loose);
  }
}

TEST(DisplayModel, TextFormAndEquality)
{
  // Width and height are padded to five columns and bpp to two. 'p' or 'i' marks progressive or
  // interlaced, the rate has three decimals, and " HDR" is appended when HDR is on.
  EXPECT_EQ(makeMode(1920, 1080, 23.976f, true)->toString(), " 1920x 1080px32bpp@23.976Hz HDR");
  EXPECT_EQ(makeMode(640, 480, 119.88f, false, 8, true)->toString(), "  640x  480ix 8bpp@119.880Hz");

  const auto base = makeMode(1920, 1080, 60);
  EXPECT_TRUE(*base == *makeMode(1920, 1080, 60));
  EXPECT_FALSE(*base != *makeMode(1920, 1080, 60));
  // Each entry differs from base in exactly one field: width, height, bpp, rate, HDR or interlace.
  const DisplayManager::ModePtr different[] = {
    makeMode(1280, 1080, 60),     makeMode(1920, 720, 60),        makeMode(1920, 1080, 60, false, 24),
    makeMode(1920, 1080, 59.94f), makeMode(1920, 1080, 60, true), makeMode(1920, 1080, 60, false, 32, true),
  };
  for (const auto& mode : different)
  {
    SCOPED_TRACE(mode->toString());
    EXPECT_FALSE(*base == *mode);
    EXPECT_TRUE(*base != *mode);
  }
  const auto nan = makeMode(1920, 1080, std::numeric_limits<float>::quiet_NaN());
  // A NaN rate is not equal to itself, so equality compares rates as floats.
  EXPECT_FALSE(*nan == *nan);
}

TEST(DisplayModel, SettleDelayIsCappedAndAWrappedNegativeIsNoWait)
{
  TestLog& log = TestLog::instance();
  log.lines();
  // Delays up to 20000 ms pass through unchanged and log nothing.
  EXPECT_EQ(DisplayManager::settleDelay(0), 0u);
  EXPECT_EQ(DisplayManager::settleDelay(20000), 20000u);
  EXPECT_TRUE(log.lines().isEmpty());
  // From 20001 ms up to 2147483647 ms, the delay is capped at 20000 ms and each cap is logged.
  EXPECT_EQ(DisplayManager::settleDelay(20001), 20000u);
  EXPECT_EQ(DisplayManager::settleDelay(2147483647ull), 20000u);
  EXPECT_EQ(log.lines().filter(QStringLiteral("capped at 20000 ms")).size(), 2);
  // From 2147483648 ms upward, which is negative when read as a signed 32-bit value, the result is
  // no wait at all.
  EXPECT_EQ(DisplayManager::settleDelay(quint64(-1)), 0u);
  EXPECT_EQ(DisplayManager::settleDelay(2147483648ull), 0u);
}

TEST(DisplayModel, InitializeListsDisplaysModesAndTheMainDisplaysMode)
{
  TestLog& log = TestLog::instance();
  log.lines();
  ScriptedDisplayManager manager;
  manager.modes = {makeMode(1920, 1080, 60), makeMode(1920, 1080, 24)};
  manager.current = makeMode(1920, 1080, 60);
  EXPECT_TRUE(manager.initialize());
  const QStringList lines = log.lines();
  // Order matters: the display count, then each mode of each display, then the main display's
  // current mode.
  const QStringList expected = {
    QStringLiteral("[DisplayManager] Found 1 Display(s)."),
    QStringLiteral("[DisplayManager] Available modes for Display Name: TV"),
    QStringLiteral("[DisplayManager] Mode:  1920x 1080px32bpp@60.000Hz"),
    QStringLiteral("[DisplayManager] Mode:  1920x 1080px32bpp@24.000Hz"),
    QStringLiteral("[DisplayManager] Current Display Mode on Display Name: TV is  1920x 1080px32bpp@60.000Hz"),
  };
  ASSERT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(lines[i].endsWith(expected[i])) << lines[i].toStdString();

  manager.current = nullptr;
  // The error must be registered as expected before the call that logs it. initialize still
  // returns true without a current mode.
  TestLog::expectError("[DisplayManager] Unable to retrieve current video mode");
  EXPECT_TRUE(manager.initialize());
  EXPECT_TRUE(log.contains(QStringLiteral("Unable to retrieve current video mode")));
}

}  // namespace
