// The preparation of each item while libmpv holds it in the preloaded hook, over real libmpv (no
// video output, no audio device) with a scripted codec side and display policy: missing codecs,
// failures that must still let libmpv go on, the display switch's arguments, a queue during a
// settle delay, and the HDR kick.

#include "core/CoroPromise.h"
#include "player/MPVEngine.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"
#include "unit/player/queued_recorder.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QKeyEvent>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

DORV_GUARD_ERROR_LINES();

namespace
{
using Clock = std::chrono::steady_clock;

// What the scripted codec side was asked and answers. Written on the engine thread, read by the
// test after a bounded wait.
struct CodecScript
{
  // Guards every field below; the engine thread writes them and the test reads them.
  std::mutex mutex;
  // Counts calls to `initialize`, which the engine makes once while it starts.
  int initialized = 0;
  // The value each fetch resolves with; a nonzero value stops the item with error 1008.
  int fetchResult = 0;
  // When set, a fetch rejects instead of resolving, and the rejection's message reaches the log.
  bool fetchRejects = false;
  // When cleared, `selectBestEncoder` finds nothing, and the fetch then lists no encoder.
  bool hasAc3Encoder = true;
  // The track list of each `requiredDecoders` call, kept in call order.
  std::vector<std::vector<PlaybackCodecs::Track>> trackLists;
  std::vector<PlaybackCodecs::Drivers> fetches;

  // Copies under the lock, so the test can inspect fetches while the engine thread may still
  // append.
  std::vector<PlaybackCodecs::Drivers> fetched()
  {
    std::lock_guard lock(mutex);
    return fetches;
  }
};

// One decoder per audio and video track, named after the track's codec.
class ScriptedCodecs : public PlaybackCodecs
{
public:
  explicit ScriptedCodecs(std::shared_ptr<CodecScript> script) : m_script(std::move(script)) {}

  void initialize() override
  {
    std::lock_guard lock(m_script->mutex);
    ++m_script->initialized;
  }
  void updateCachedDecoders() override {}
  // Subtitle tracks get no driver, so a fetch lists decoders only for video and audio tracks, one
  // per track in track order.
  Drivers requiredDecoders(const std::vector<Track>& tracks) override
  {
    std::lock_guard lock(m_script->mutex);
    m_script->trackLists.push_back(tracks);
    Drivers drivers;
    for (const Track& track : tracks)
      if (track.isVideo || track.isAudio)
        drivers.push_back({false, track.codec, track.codec, track.codec, {}, true, false});
    return drivers;
  }
  std::optional<Driver> selectBestEncoder(const QString& codec) override
  {
    std::lock_guard lock(m_script->mutex);
    if (!m_script->hasAc3Encoder)
      return std::nullopt;
    return Driver{true, codec, codec, codec, {}, false, true};
  }
  // The promise is settled before it is returned, so the engine's wait on it ends at once.
  std::shared_ptr<Promise<int>> fetch(const Drivers& drivers) override
  {
    auto result = Promise<int>::Create();
    std::lock_guard lock(m_script->mutex);
    m_script->fetches.push_back(drivers);
    if (m_script->fetchRejects)
      result->reject(std::make_exception_ptr(std::runtime_error("the codec service went away")));
    else
      result->resolve(m_script->fetchResult);
    return result;
  }

private:
  std::shared_ptr<CodecScript> m_script;
};

// A display policy that records each switch. A switch resolves on the calling thread's event loop
// (as the real settle delay does) once the test no longer holds it, or throws when told to.
class ScriptedDisplay : public DisplayService
{
public:
  // The arguments of one switch, the moment it was asked for and the moment it settled; `settled`
  // stays default until `settleLater` finishes.
  struct Switch
  {
    float frameRate;
    int width;
    int height;
    std::optional<bool> hdr;
    quint64 delayMs;
    Clock::time_point asked;
    Clock::time_point settled;
  };

  QVariantMap currentModeInfo() const override { return {}; }
  void writeDebugInfo(QDebug&) const override {}
  // The rate of the last switch that settled, 60 before.
  double currentRefreshRate() override { return m_rate.load(); }
  // A throwing switch throws before it records anything, so a failed switch leaves no entry.
  std::shared_ptr<Promise<bool>> switchToBestVideoMode(float frameRate, int width, int height, std::optional<bool> hdr,
                                                       quint64 delayMs) override
  {
    std::size_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      if (switchThrows)
        throw std::runtime_error("the display went away");
      // The index is taken before the push, so it names the entry being added, and the coroutine
      // can find that entry again later.
      index = m_switches.size();
      m_switches.push_back({frameRate, width, height, hdr, delayMs, Clock::now(), {}});
    }
    return settleLater(index);
  }
  std::shared_ptr<Promise<bool>> restorePreviousVideoMode(quint64) override
  {
    auto nothing = Promise<bool>::Create();
    nothing->resolve(false);
    return nothing;
  }

  std::vector<Switch> switches()
  {
    std::lock_guard lock(m_mutex);
    return m_switches;
  }

  std::atomic<bool> held{false};
  bool switchThrows = false;

private:
  // Even when not held, the coroutine waits 0 ms once, so the switch never settles inside the
  // call. While held it polls every 10 ms.
  std::shared_ptr<Promise<bool>> settleLater(std::size_t index)
  {
    do
      co_await std::chrono::milliseconds(held.load() ? 10 : 0);
    while (held.load());
    std::lock_guard lock(m_mutex);
    m_switches[index].settled = Clock::now();
    // A switch without a rate, made for resolution or HDR alone, keeps the rate of the last
    // switch, or the starting 60.
    if (m_switches[index].frameRate > 0)
      m_rate = m_switches[index].frameRate;
    co_return true;
  }

  std::mutex m_mutex;
  std::vector<Switch> m_switches;
  // The starting 60 Hz is the rate the audio delay test reads before any switch.
  std::atomic<double> m_rate{60};
};

// The engine logs this text once per item at its display decision, whether it switches or logs the
// "is disabled" form, so counting it counts decisions.
const QString decisionsLine = QStringLiteral("Changing Refresh Rate/Resolution/HDR");

class PlaybackPreparationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance();
    // Without the ffmpeg-made clips none of these tests can run, so they are skipped rather than
    // failed.
    if (!PlayerClips::instance().ok())
      GTEST_SKIP() << "ffmpeg could not make the test clips";
    allowLibmpvLogOverflow();
    makeEngine();
  }

  // The old engine goes first, so two engines never exist at once. Each engine gets a fresh script
  // whose counters start at zero, and the host and display are attached only after startup has
  // stopped.
  void makeEngine()
  {
    engine.reset();
    codecs = std::make_shared<CodecScript>();
    engine = std::make_unique<MPVEngine>(std::make_unique<ScriptedCodecs>(codecs));
    waitForStartupStop(*engine);
    engine->setHost(&host);
    engine->setDisplayService(&display);
  }

  QVariantMap replyOf(const QVariant& answer)
  {
    // The answer carries a deferred index; the reply is recorded by the host under that index and
    // waited for for up to 10 s.
    const int index = answer.toMap().value("result").toMap().value("deferred").toMap().value("index").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.replies.count(index) > 0; }, 10000)) << "no reply " << index;
    return host.replies[index];
  }

  int queue(const QString& url, const QVariantMap& more = {})
  {
    // The url is inserted last, so it wins over any "url" in the extras.
    QVariantMap media = more;
    media.insert("url", url);
    return replyOf(engine->queue(media)).value("errorCode").toInt();
  }

  // Waits until as many items as given have been through the display decision since the start.
  static bool waitForDecisions(int count)
  {
    // The count is compared as "at least", so a line from a later item cannot make the wait miss
    // its target.
    return QTest::qWaitFor([&] { return TestLog::instance().count(decisionsLine.toStdString()) >= count; }, 15000);
  }

  RecordingEngineHost host;
  ScriptedDisplay display;  // outlives the engine
  std::shared_ptr<CodecScript> codecs;
  // Declared last, the engine is destroyed first, before the codec script, the display and the
  // host it uses.
  std::unique_ptr<MPVEngine> engine;
};

// The page's decision with only the chosen video stream's size and colour transfer, which are what
// the display switch reads.
QVariantMap videoDecision(int width, int height, const QString& colorTrc)
{
  return {{"selectedVideoStream", QVariantMap{{"width", width}, {"height", height}, {"colorTrc", colorTrc}}}};
}
}  // namespace

TEST_F(PlaybackPreparationTest, MissingCodecsStopTheItemWithError1008AndNoSwitch)
{
  // Startup already called `initialize` exactly once, before any item was queued.
  EXPECT_EQ(codecs->initialized, 1) << "the codec side is set up while the engine starts";
  // A nonzero fetch result stops the item with error 1008.
  codecs->fetchResult = 1;
  // Switching is on, so the empty switch list below shows the missing codecs came before the
  // display decision.
  replyOf(engine->set({{"refreshRateSwitchingEnabled", true}}));

  QObject receiver;
  QStringList heard;
  // All three signals write into one list, so the comparison below checks their order as well.
  QObject::connect(engine.get(), &Engine::onError, &receiver,
                   [&](uint code) { heard << QString("error %1").arg(code); });
  QObject::connect(engine.get(), &Engine::onStopped, &receiver, [&] { heard << "stopped"; });
  QObject::connect(engine.get(), &Engine::onPlaybackStateChanged, &receiver,
                   [&](PlaybackState state) { heard << QString("state %1").arg(int(state)); });
  QueuedRecorder downloadErrors(engine.get(), &Engine::onErrorDownloadingCodecs);

  const QVariantMap decision{{"selectedVideoStream", QVariantMap{{"profile", "simple"}}},
                             {"selectedAudioStream", QVariantMap{{"profile", "pcm"}}},
                             {"selectedSubtitleStream", QVariantMap{{"profile", "text"}}}};
  EXPECT_EQ(queue(PlayerClips::instance().clip(), {{"effectiveFrameRate", 24}, {"decision", decision}}), 0);
  // The stop's two signals come as two queued calls: wait for the last of them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.contains("stopped") && heard.endsWith("state 0"); }, 15000))
    << heard.join(", ").toStdString();

  // A "state 2" may arrive at any point before the stop, so it is removed before the order is
  // compared.
  heard.removeAll("state 2");  // the item loads paused; libmpv may say so before the hook
  EXPECT_EQ(heard, (QStringList{"error 1008", "stopped", "state 0"}));
  EXPECT_EQ(downloadErrors.count(), 0);
  EXPECT_TRUE(display.switches().empty());
  EXPECT_TRUE(TestLog::instance().seen("[MPVEngine] Error fetching required codecs."));

  // Every track went to the codec side with the page's profile for its kind.
  std::lock_guard lock(codecs->mutex);
  ASSERT_EQ(codecs->trackLists.size(), 1u);
  const auto& tracks = codecs->trackLists.front();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(tracks[0].isVideo);
  // The test clip's video is mpeg4, and the tracks arrive as video, audio, then subtitle, each
  // with the profile the page chose for its kind.
  EXPECT_EQ(tracks[0].codec, "mpeg4");
  EXPECT_EQ(tracks[0].profile, "simple");
  EXPECT_TRUE(tracks[1].isAudio);
  EXPECT_EQ(tracks[1].profile, "pcm");
  EXPECT_TRUE(tracks[2].isSubtitle);
  EXPECT_EQ(tracks[2].profile, "text");
}

// The hook's subtitle selection changes the track list before the codec check reads it: an added
// subtitle is among the checked tracks, and one that could not be added leaves the item's own.
TEST_F(PlaybackPreparationTest, TheCodecCheckSeesTheTracksAsTheSubtitleSelectionLeftThem)
{
  // These are libmpv's error lines from the row whose subtitle file is missing.
  TestLog::expectError("Can not open external file");
  TestLog::expectError("Failed to open");
  TestLog::expectError("Cannot open file");
  const struct
  {
    const char* name;
    QString subtitle;
    std::size_t tracks;
  } rows[] = {
    {"an added subtitle", PlayerClips::instance().subtitle(), 4},
    {"a subtitle that cannot be added", PlayerClips::instance().subtitle() + ".missing", 3},
  };
  // The engine is kept across rows, so row i is done once the fetch count reaches i + 1.
  for (std::size_t i = 0; i < std::size(rows); ++i)
  {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(
      queue(PlayerClips::instance().clip(), {{"subtitle", QVariantMap{{"index", 0}, {"url", rows[i].subtitle}}}}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return codecs->fetched().size() == i + 1; }, 15000));
    std::lock_guard lock(codecs->mutex);
    const std::vector<PlaybackCodecs::Track>& tracks = codecs->trackLists.back();
    // The added subtitle makes a fourth track; the missing one leaves the clip's own three, whose
    // last is already a subtitle.
    ASSERT_EQ(tracks.size(), rows[i].tracks);
    EXPECT_TRUE(tracks.back().isSubtitle);
  }
}

TEST_F(PlaybackPreparationTest, ARejectedFetchOrAThrowingSwitchStillLetsLibmpvGoOn)
{
  struct Row
  {
    const char* name;
    bool fetchRejects;
    bool switchThrows;
    bool plays;  // else the item is stopped as one without its codecs
  };
  const Row rows[] = {
    {"the fetch rejects", true, false, false},
    {"the switch throws", false, true, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A fresh engine per row, so neither the switching setting nor the previous row's item carries
    // over.
    makeEngine();
    codecs->fetchRejects = row.fetchRejects;
    display.switchThrows = row.switchThrows;
    replyOf(engine->set({{"refreshRateSwitchingEnabled", true}}));
    QueuedRecorder stopped(engine.get(), &Engine::onStopped);
    QueuedRecorder errors(engine.get(), &Engine::onError);
    QueuedRecorder positions(engine.get(), &Engine::onPositionUpdate);

    EXPECT_EQ(queue(PlayerClips::instance().clip(), {{"effectiveFrameRate", 24}}), 0);
    if (row.plays)
    {
      // Items load paused, so the switch-throws row must play before position updates can show
      // libmpv went on.
      replyOf(engine->play());
      EXPECT_TRUE(positions.waitFor()) << "libmpv went on with the item";
      EXPECT_TRUE(TestLog::instance().seen("The display switch failed: the display went away"));
    }
    else
    {
      // A stop waits for the hook: the stop's end arrives only once the hook was continued.
      EXPECT_TRUE(stopped.waitFor());
      ASSERT_EQ(errors.count(), 1);
      EXPECT_EQ(errors.first(), 1008u);
      EXPECT_TRUE(TestLog::instance().seen("The codec check failed: the codec service went away"));
    }
  }
  // Cleared, so the display no longer throws for anything after the rows.
  display.switchThrows = false;
}

TEST_F(PlaybackPreparationTest, TheThreeSettingsDecideTheSwitchsArguments)
{
  struct Row
  {
    const char* name;
    bool rate;
    bool resolution;
    bool hdr;
    double frameRate;
    int width;
    int height;
    const char* colorTrc;
    bool switches;
    float wantRate;
    int wantWidth;
    int wantHeight;
    std::optional<bool> wantHdr;
  };
  // No switch is made for a rate of -1 or for a zero width. A setting that is off sends 0 or no
  // HDR value. HDR on gives false for bt709 and true for arib-std-b67 and smpte2084. Every switch
  // carries the 250 ms delay set before the rows.
  const Row rows[] = {
    {"all off", false, false, false, 24, 1920, 1080, "bt709", false, 0, 0, 0, std::nullopt},
    {"rate alone with an unknown rate", true, false, false, -1, 1920, 1080, "bt709", false, 0, 0, 0, std::nullopt},
    {"rate alone", true, false, false, 23.976, 1920, 1080, "bt709", true, 23.976f, 0, 0, std::nullopt},
    {"resolution alone", false, true, false, 24, 3840, 2160, "bt709", true, 0, 3840, 2160, std::nullopt},
    {"resolution alone without a size", false, true, false, 24, 0, 2160, "bt709", false, 0, 0, 0, std::nullopt},
    {"HDR alone, SDR item", false, false, true, 24, 1920, 1080, "bt709", true, 0, 0, 0, false},
    {"HDR alone, HLG item", false, false, true, 24, 1920, 1080, "arib-std-b67", true, 0, 0, 0, true},
    {"all on, PQ item", true, true, true, 50, 3840, 2160, "smpte2084", true, 50, 3840, 2160, true},
  };
  replyOf(engine->set({{"refreshRateSwitchingDelayMilliseconds", 250}}));
  // The count of decisions made so far; each row waits for one more, so it reads its own item's
  // decision.
  int decisions = TestLog::instance().count(decisionsLine.toStdString());
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    replyOf(engine->set({{"refreshRateSwitchingEnabled", row.rate},
                         {"resolutionSwitchingEnabled", row.resolution},
                         {"hdrSwitchingEnabled", row.hdr}}));
    // The switch count before this row's item; a row that switches adds exactly one.
    const std::size_t before = display.switches().size();
    TestLog::instance().forget();
    EXPECT_EQ(queue(PlayerClips::instance().clip(), {{"effectiveFrameRate", row.frameRate},
                                                     {"decision", videoDecision(row.width, row.height, row.colorTrc)}}),
              0);
    ASSERT_TRUE(waitForDecisions(++decisions));
    const auto switches = display.switches();
    if (!row.switches)
    {
      EXPECT_EQ(switches.size(), before);
      EXPECT_TRUE(TestLog::instance().seen("Changing Refresh Rate/Resolution/HDR is disabled."));
      continue;
    }
    ASSERT_EQ(switches.size(), before + 1);
    const ScriptedDisplay::Switch& made = switches.back();
    EXPECT_FLOAT_EQ(made.frameRate, row.wantRate);
    EXPECT_EQ(made.width, row.wantWidth);
    EXPECT_EQ(made.height, row.wantHeight);
    EXPECT_EQ(made.hdr, row.wantHdr);
    EXPECT_EQ(made.delayMs, 250u);
  }
}

TEST_F(PlaybackPreparationTest, AQueueDuringASettleDelayWaitsForTheFirstItemsHook)
{
  // Held, the first switch cannot settle, so the first item stays in its hook.
  display.held = true;
  replyOf(engine->set({{"refreshRateSwitchingEnabled", true}}));
  EXPECT_EQ(queue(PlayerClips::instance().clip(), {{"effectiveFrameRate", 24}}), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.switches().size() == 1; }, 15000));

  // The engine thread takes the next queue while the first item waits for its display.
  EXPECT_EQ(queue(PlayerClips::instance().audioOnlyClip(), {{"effectiveFrameRate", 50}}), 0);
  // The second queue is answered while the first item waits, but its item has not reached its own
  // switch.
  EXPECT_EQ(display.switches().size(), 1u);
  display.held = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.switches().size() == 2; }, 15000));

  const auto switches = display.switches();
  EXPECT_FLOAT_EQ(switches[0].frameRate, 24);
  EXPECT_FLOAT_EQ(switches[1].frameRate, 50);
  // The second switch is asked only after the first settled, so the second item was prepared after
  // the first hook went on.
  EXPECT_GE(switches[1].asked, switches[0].settled) << "the second item opened before the first hook went on";
}

TEST_F(PlaybackPreparationTest, TheAudioDelayFollowsTheRateTheDisplayWasSwitchedTo)
{
  replyOf(engine->set({{"refreshRateSwitchingEnabled", true}}));
  // At the starting 60 Hz only "normal" applies: 40 + 10 ms = 0.05 s.
  replyOf(engine->set({{"fixedAudioDelays", QVariantMap{{"24Hz", 120}, {"normal", 40}}}, {"audioDelay", 10}}));
  // libmpv keeps the delay in single precision.
  EXPECT_NEAR(engine->getProperty("audio-delay", 0.0).toDouble(), 0.05, 1e-6) << "60 Hz has no delay of its own";

  // Switching to 23.976 Hz sets the display's rate, so the delay becomes the 24 Hz one: 120 + 10
  // ms = 0.13 s.
  EXPECT_EQ(queue(PlayerClips::instance().clip(), {{"effectiveFrameRate", 23.976}}), 0);
  EXPECT_TRUE(
    QTest::qWaitFor([&] { return std::abs(engine->getProperty("audio-delay", 0.0).toDouble() - 0.13) < 1e-6; }, 15000))
    << engine->getProperty("audio-delay", 0.0).toDouble();
}

TEST_F(PlaybackPreparationTest, TranscodingAsksForTheAc3EncoderWithEveryItem)
{
  // With transcoding on, each item's fetch also asks for the AC-3 encoder.
  replyOf(engine->set({{"transcodeToAC3Enabled", true}}));
  // Each item is prepared before the next replaces it.
  auto prepare = [&](const QString& clip, std::size_t fetches) {
    EXPECT_EQ(queue(clip), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return codecs->fetched().size() == fetches; }, 15000));
  };
  prepare(PlayerClips::instance().clip(), 1);
  prepare(PlayerClips::instance().audioOnlyClip(), 2);
  {
    std::lock_guard lock(codecs->mutex);
    // The engine thread reads this flag in `selectBestEncoder`, so it is changed under the lock.
    codecs->hasAc3Encoder = false;
  }
  prepare(PlayerClips::instance().clip(), 3);

  auto names = [](const PlaybackCodecs::Drivers& drivers) {
    QStringList out;
    for (const PlaybackCodecs::Driver& driver : drivers)
      out << (driver.encoder ? "encoder " : "decoder ") + driver.codec;
    return out;
  };
  const auto fetches = codecs->fetched();
  // The video clip has mpeg4 and pcm_s16le tracks and the audio-only clip just pcm_s16le; the
  // encoder comes last, and the third fetch has none because none was found.
  EXPECT_EQ(names(fetches[0]), (QStringList{"decoder mpeg4", "decoder pcm_s16le", "encoder ac3"}));
  EXPECT_EQ(names(fetches[1]), (QStringList{"decoder pcm_s16le", "encoder ac3"}));
  EXPECT_EQ(names(fetches[2]), (QStringList{"decoder mpeg4", "decoder pcm_s16le"})) << "no encoder to be had";
}

TEST_F(PlaybackPreparationTest, AnAudioOnlyItemAfterAVideoItemTakesNoKeys)
{
  // Binds Enter in libmpv, so a key that reaches libmpv has a binding to match.
  ASSERT_TRUE(engine->commandString("keybind ENTER ignore"));
  auto enter = [&] {
    // The engine's bindings are refreshed from libmpv's list before each key, and the call returns
    // true when the engine takes the key.
    engine->updateInputBindings(engine->getProperty("input-bindings", QVariantList()));
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    return engine->handleInputEvent(&event);
  };
  int decisions = TestLog::instance().count(decisionsLine.toStdString());
  EXPECT_EQ(queue(PlayerClips::instance().clip()), 0);
  ASSERT_TRUE(waitForDecisions(++decisions));
  EXPECT_TRUE(enter());

  EXPECT_EQ(queue(PlayerClips::instance().audioOnlyClip()), 0);
  ASSERT_TRUE(waitForDecisions(++decisions));
  EXPECT_FALSE(enter()) << "keys of an item without video stay with the page";
}

// ---- The HDR kick -----------------------------------------------------------------------------

namespace
{
// Shared with the coroutine, so the flag stays alive for as long as the coroutine can still write
// it.
struct KickOutcome
{
  std::atomic<bool> settled = false;
};

// Sets the flag once the kick settles, whether that happens at once or after the engine thread
// finishes the clip.
std::shared_ptr<Promise<void>> observeKick(std::shared_ptr<Promise<void>> kick, std::shared_ptr<KickOutcome> outcome)
{
  co_await kick;
  outcome->settled = true;
}
}  // namespace

TEST_F(PlaybackPreparationTest, TheKickIsNeededOnlyWithTheHintOnTheVulkanContext)
{
  struct Row
  {
    bool hint;
    const char* context;
    bool needed;
  };
  // Only the hint on together with the "winvk" context needs a kick; the other context and an
  // empty one do not.
  const Row rows[] = {{true, "winvk", true}, {false, "winvk", false}, {true, "d3d11", false}, {true, "", false}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.context);
    EXPECT_EQ(MPVEngine::kickNeeded(row.hint, row.context), row.needed);
  }

  // libmpv's context here is never the Vulkan one (none is chosen without a video output):
  // settled at once, and nothing is loaded.
  TestLog::instance().forget();
  // With the hint on, only libmpv's context decides, and here it is not the Vulkan one.
  ASSERT_TRUE(engine->setProperty("target-colorspace-hint", true));
  const auto kick = engine->kickOutOfHDR();
  EXPECT_TRUE(kick->isSettled());
  EXPECT_TRUE(TestLog::instance().seen("Target colorpsace hint is 1 and gpu context is"));
  EXPECT_TRUE(engine->getProperty("playlist", QVariantList()).toList().isEmpty());
}

TEST_F(PlaybackPreparationTest, AForcedKickPlaysTheClipToItsEndUnseenByThePage)
{
  MPVEngine::HdrKickOptions options;
  // Forcing the check to true makes the kick run even without the Vulkan context.
  options.needed = [](bool, const QString&) { return true; };
  options.clip = PlayerClips::instance().clip();
  // The limit is far above the one-second clip, so only the clip's end can settle the kick.
  options.timeLimit = std::chrono::milliseconds(30000);
  engine->setHdrKickOptions(options);
  QueuedRecorder playing(engine.get(), &Engine::onPlaying);
  QueuedRecorder finished(engine.get(), &Engine::onFinish);
  QueuedRecorder positions(engine.get(), &Engine::onPositionUpdate);
  TestLog::instance().forget();

  const auto start = Clock::now();
  auto outcome = std::make_shared<KickOutcome>();
  observeKick(engine->kickOutOfHDR(), outcome);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->settled.load(); }, 15000));

  // Settling before about a second would mean the clip did not play to its end.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "settled before the one-second clip could end";
  EXPECT_FALSE(TestLog::instance().seen("HDR kick ended early"));
  EXPECT_TRUE(engine->getProperty("pause", false).toBool()) << "the global pause stays on";
  EXPECT_EQ(playing.count() + finished.count() + positions.count(), 0) << "the clip is no item of the page's";
  EXPECT_FALSE(TestLog::instance().seen("Checking codecs.")) << "the clip gets no preparation";
}

TEST_F(PlaybackPreparationTest, AKickWithoutItsClipOrOneThatNeverEndsStillSettles)
{
  struct Row
  {
    const char* name;
    QString clip;
    int timeLimitMs;
    const char* logged;
  };
  const Row rows[] = {
    // The fixture installs no "sdrBlack.mkv".
    {"no clip installed", QString(), 30000, "No SDR clip is installed"},
    {"a clip that never ends", "av://lavfi:testsrc=size=64x64:rate=10", 300, "the SDR clip did not end in time"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    MPVEngine::HdrKickOptions options;
    options.needed = [](bool, const QString&) { return true; };
    options.clip = row.clip;
    options.timeLimit = std::chrono::milliseconds(row.timeLimitMs);
    engine->setHdrKickOptions(options);
    TestLog::instance().forget();

    auto outcome = std::make_shared<KickOutcome>();
    observeKick(engine->kickOutOfHDR(), outcome);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->settled.load(); }, 10000));
    EXPECT_TRUE(TestLog::instance().seen(row.logged));
  }
}

TEST_F(PlaybackPreparationTest, ShuttingDownDuringAKickSettlesIt)
{
  MPVEngine::HdrKickOptions options;
  options.needed = [](bool, const QString&) { return true; };
  // An endless clip with a 60 s limit, so only the shutdown can settle the kick within the test.
  options.clip = "av://lavfi:testsrc=size=64x64:rate=10";
  options.timeLimit = std::chrono::milliseconds(60000);
  engine->setHdrKickOptions(options);

  auto outcome = std::make_shared<KickOutcome>();
  observeKick(engine->kickOutOfHDR(), outcome);
  // The clip is loaded once the engine thread has taken the kick over.
  ASSERT_TRUE(
    QTest::qWaitFor([&] { return !engine->getProperty("playlist", QVariantList()).toList().isEmpty(); }, 10000));
  engine.reset();
  // The kick is settled as soon as the engine's destructor has returned, with no further wait.
  EXPECT_TRUE(outcome->settled.load());
}
