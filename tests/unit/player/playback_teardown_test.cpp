// The engine over the real display policy and Windows display layer on a scripted display set:
// an item switches the TV to its frame rate, and the page's teardown brings back the mode from
// before and answers 0.

#include "display/DisplayComponent.h"
#include "display/WinDisplayManager.h"
#include "fixtures/PromiseOutcome.h"
#include "platform/win32/DisplayModel.h"
#include "player/MPVEngine.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"

#include <gtest/gtest.h>

#include <QWindow>
#include <QtTest/QTest>

// Scripts the display model with one TV, then puts a Windows display manager inside a display
// component that the engine uses as its display service. The manager's settle waits return at
// once, and its HDR kick calls back into the engine. Each engine call answers with a deferred
// index, and the reply arrives later in the host under that index.
DORV_GUARD_ERROR_LINES();

namespace
{
// A TV on DISPLAY1 at 1920x1080, 60 Hz, which also offers 24 Hz.
win32::DisplaySet tvSet()
{
  const LUID adapter{7, 0};
  win32::DisplaySet set;
  win32::DisplayDevice tv;
  tv.name = u"\\\\.\\DISPLAY1";
  tv.description = u"TV";
  tv.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
  tv.modes = {win32::makeDevMode(1920, 1080, 32, 60), win32::makeDevMode(1920, 1080, 32, 24)};
  // The 60 Hz current mode is what teardown must restore; the 24 Hz entry in modes is the target
  // for the switch.
  tv.current = win32::makeDevMode(1920, 1080, 32, 60);
  set.devices.push_back(tv);
  DISPLAYCONFIG_MODE_INFO source{};
  source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
  source.id = 1;
  source.adapterId = adapter;
  DISPLAYCONFIG_MODE_INFO target{};
  target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
  target.id = 0x1100;
  target.adapterId = adapter;
  set.paths = {{adapter, 1, u"\\\\.\\DISPLAY1", 1}};
  set.modeTable = {source, target};
  set.colors = {{adapter, 0x1100, false, false}};
  return set;
}

DWORD currentRate()
{
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode);
  return mode.dmDisplayFrequency;
}
}  // namespace

TEST(PlaybackTeardown, RestoresTheModeFromBeforeTheItemAndAnswers0)
{
  TestLog::instance();
  if (!PlayerClips::instance().ok())
    GTEST_SKIP() << "ffmpeg could not make the test clips";
  win32::DisplayModel::instance().script(tvSet());

  auto layer = std::make_unique<WinDisplayManager>();
  layer->setSettleWait([](std::chrono::milliseconds) { return noWait(); });
  // Raw pointer taken before ownership moves into display; it stays valid for as long as display
  // does.
  WinDisplayManager* windows = layer.get();
  DisplayComponent display(std::move(layer));
  QWindow window;
  window.setGeometry(100, 100, 1280, 720);
  display.setApplicationWindow(&window);

  RecordingEngineHost host;
  allowLibmpvLogOverflow();
  MPVEngine engine;
  engine.setHost(&host);
  engine.setDisplayService(&display);
  windows->setHdrKick([&engine] { return engine.kickOutOfHDR(); });

  auto replyOf = [&](const QVariant& answer) {
    // Polls the host for up to 10 s for the reply filed under the deferred index.
    const int index = answer.toMap().value("result").toMap().value("deferred").toMap().value("index").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.replies.count(index) > 0; }, 10000)) << "no reply " << index;
    return host.replies[index];
  };
  replyOf(engine.set({{"refreshRateSwitchingEnabled", true}}));
  ASSERT_EQ(currentRate(), 60u);

  EXPECT_EQ(replyOf(engine.queue({{"url", PlayerClips::instance().clip()}, {"effectiveFrameRate", 24}}))
              .value("errorCode")
              .toInt(),
            0);
  // The switch may come after the queue reply, so this polls up to 15 s instead of checking once.
  ASSERT_TRUE(QTest::qWaitFor([] { return currentRate() == 24; }, 15000)) << "the item's rate was not switched to";

  EXPECT_EQ(replyOf(engine.teardown()).value("errorCode").toInt(), 0);
  // Checked with no wait: the old mode must be back by the time teardown answers.
  EXPECT_EQ(currentRate(), 60u);
  // display is declared before engine, so it outlives it; clearing the hook drops the lambda that
  // holds a reference to engine.
  windows->setHdrKick(nullptr);
}
