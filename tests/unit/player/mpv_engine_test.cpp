// The libmpv engine over real libmpv (no video output, no audio device) on clips made by FFmpeg:
// start-up, an item from queue to its end, the ends of older items, load errors, an external
// subtitle, what reaches the log, the page's commands (refused beyond playback, in effect within)
// and the forwarding of keys.

#include "bridge/DeferredReply.h"
#include "player/MPVEngine.h"
#include "player/MpvCommandFilter.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"
#include "unit/player/queued_recorder.h"
#include "unit/player/test_file.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

DORV_GUARD_ERROR_LINES();

namespace
{
class MPVEngineTest : public MPVEngineFixture
{
protected:
  QVariantMap queue(const QString& url, const QVariantMap& more = {})
  {
    QVariantMap media = more;
    media.insert("url", url);
    return replyOf(engine->queue(media));
  }

  QVariantList tracks() const { return engine->getProperty("track-list", QVariantList()).toList(); }
};

int errorCodeOf(const QVariantMap& reply)
{
  return reply.value("errorCode").toInt();
}

// A test that needs an environment of its own runs again in a new process that gets it at start:
// this process never writes its environment while its threads run. The new process runs only the
// current test and knows itself by childRunFlag. True when that test ran and passed.
const QString childRunFlag = QStringLiteral("--child-run");

bool isChildRun()
{
  return QCoreApplication::arguments().contains(childRunFlag);
}

bool passesInChildRun(const QProcessEnvironment& environment, QString& output)
{
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()), childRunFlag});
  const bool ended = child.waitForFinished(120000);
  output = QString::fromLocal8Bit(child.readAll());
  return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
         output.contains(QLatin1String("[  PASSED  ] 1 test"));
}

QKeyEvent key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat = false)
{
  return QKeyEvent(type, code, modifiers, text, repeat);
}

// Holds the engine thread in a job of its own until released: what the test posts meanwhile then
// runs there back to back, with no drain of libmpv's events in between. Released at the latest
// when it goes; the job keeps what it waits on, so it may run late without harm.
class EngineThreadHold
{
public:
  explicit EngineThreadHold(const Engine& engine)
  {
    auto* context = new QObject;
    context->moveToThread(engine.engineThread());
    QMetaObject::invokeMethod(
      context,
      [state = m_state, context] {
        state->holding.count_down();
        state->released.wait();
        context->deleteLater();
      },
      Qt::QueuedConnection);
  }
  EngineThreadHold(const EngineThreadHold&) = delete;
  EngineThreadHold& operator=(const EngineThreadHold&) = delete;
  ~EngineThreadHold() { release(); }

  // Waits until the engine thread is in the job.
  bool holding() const
  {
    return QTest::qWaitFor([&] { return m_state->holding.try_wait(); }, 30000);
  }
  void release()
  {
    if (!std::exchange(m_released, true))
      m_state->released.count_down();
  }

private:
  struct State
  {
    std::latch holding{1};
    std::latch released{1};
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  bool m_released = false;
};
}  // namespace

TEST_F(MPVEngineTest, PlaysAnItemFromQueueToItsEnd)
{
  QueuedRecorder stopped(engine.get(), &Engine::onStopped);
  QueuedRecorder states(engine.get(), &Engine::onPlaybackStateChanged);
  QueuedRecorder playing(engine.get(), &Engine::onPlaying);
  QueuedRecorder positions(engine.get(), &Engine::onPositionUpdate);
  QueuedRecorder durations(engine.get(), &Engine::onDurationUpdate);
  QueuedRecorder finished(engine.get(), &Engine::onFinish);
  QueuedRecorder errors(engine.get(), &Engine::onError);

  // Paused with nothing loaded is reported as stopped, never as paused.
  QueuedRecorder paused(engine.get(), &Engine::onPaused);
  EXPECT_EQ(errorCodeOf(replyOf(engine->play())), 0);
  // libmpv reports a property by its latest value: a pause set before the unpause was reported
  // would read as no change at all.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty() && states.last() == PlaybackState::Playing; }, 10000));
  EXPECT_EQ(errorCodeOf(replyOf(engine->pause())), 0);
  ASSERT_TRUE(stopped.waitFor());
  EXPECT_EQ(paused.count(), 0);
  EXPECT_EQ(states.last(), PlaybackState::Stopped);
  stopped.clear();
  states.clear();
  playing.clear();

  const int before = takeDeferredIndex();
  const QVariantMap answer = engine->queue({{"url", PlayerClips::instance().clip()}});
  EXPECT_EQ(answer.value("result").toMap().value("deferred").toMap().value("index").toInt(), before + 1);
  EXPECT_EQ(errorCodeOf(replyOf(answer)), 0);
  EXPECT_EQ(errorCodeOf(replyOf(engine->play())), 0);

  ASSERT_TRUE(playing.waitFor());
  ASSERT_TRUE(finished.waitFor());
  ASSERT_TRUE(stopped.waitFor());
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(stopped.count(), 1);
  ASSERT_GE(states.count(), 2);
  EXPECT_EQ(states.first(), PlaybackState::Playing);
  EXPECT_EQ(states.last(), PlaybackState::Stopped);

  ASSERT_FALSE(durations.isEmpty());
  EXPECT_NEAR(double(durations.last()), 1000, 100);
  ASSERT_GE(positions.count(), 3);
  quint64 previous = 0;
  for (const quint64 ms : positions.values())
  {
    EXPECT_GT(ms, previous + 33) << "positions are reported only when they moved by more than 33 ms";
    previous = ms;
  }
}

TEST_F(MPVEngineTest, TheEndOfAReplacedItemIsIgnored)
{
  QueuedRecorder stopped(engine.get(), &Engine::onStopped);
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  stopped.clear();

  QueuedRecorder finished(engine.get(), &Engine::onFinish);
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);  // the first one ends, stopped
  EXPECT_EQ(errorCodeOf(replyOf(engine->play())), 0);
  ASSERT_TRUE(finished.waitFor());
  ASSERT_TRUE(stopped.waitFor());
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(stopped.count(), 1);
}

// However the item before ended while it played, an item queued and played right after it is heard
// playing, also when the load and the play run back to back with no drain of libmpv's events
// between them (the load turns pause on and the play off again before libmpv has said anything).
// Its states follow in order, each once, and end with its own end.
TEST_F(MPVEngineTest, AnItemPlayedRightBehindItsQueueIsHeardPlayingWhateverCameBefore)
{
  enum class Before
  {
    Stopped,   // stopped while it played
    Ended,     // played to its end
    Replaced,  // still playing when the next one is queued
  };
  const std::pair<Before, const char*> cases[] = {
    {Before::Stopped, "stopped while playing"},
    {Before::Ended, "played to its end"},
    {Before::Replaced, "replaced while playing"},
  };
  // The silent audio output of these tests says this at Error when the play lands while it
  // starts the item paused; it plays on.
  TestLog::expectError("illegal state: start() while paused");
  const QString clip = PlayerClips::instance().clip();
  // Whether libmpv's own thread reads the pause between the two writes is its timing, not the
  // test's; when it does, it reports the play anyway. A few rounds of each case make sure some
  // run without that read.
  constexpr int rounds = 4;
  for (int round = 1; round <= rounds; ++round)
    for (const auto& [before, name] : cases)
    {
      SCOPED_TRACE(QStringLiteral("%1, round %2").arg(name).arg(round).toStdString());
      QueuedRecorder states(engine.get(), &Engine::onPlaybackStateChanged);
      QueuedRecorder finished(engine.get(), &Engine::onFinish);
      EXPECT_EQ(errorCodeOf(queue(clip)), 0);
      EXPECT_EQ(errorCodeOf(replyOf(engine->play())), 0);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty() && states.last() == PlaybackState::Playing; }, 30000));
      if (before == Before::Stopped)
      {
        EXPECT_EQ(errorCodeOf(replyOf(engine->stop())), 0);
      }
      if (before != Before::Replaced)
      {
        ASSERT_TRUE(QTest::qWaitFor([&] { return states.last() == PlaybackState::Stopped; }, 30000));
      }

      EngineThreadHold hold(*engine);
      ASSERT_TRUE(hold.holding());
      states.clear();
      finished.clear();
      const QVariant queued = engine->queue({{"url", clip}});
      const QVariant played = engine->play();
      hold.release();
      EXPECT_EQ(errorCodeOf(replyOf(queued)), 0);
      EXPECT_EQ(errorCodeOf(replyOf(played)), 0);

      ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty() && states.last() == PlaybackState::Playing; }, 30000))
        << "the item is never heard playing";
      ASSERT_TRUE(finished.waitFor(1, 30000));
      ASSERT_TRUE(QTest::qWaitFor([&] { return states.last() == PlaybackState::Stopped; }, 30000));
      // Heard paused first when libmpv read the pause between the two: either is in order.
      QStringList heard;
      for (const PlaybackState state : states.values())
        heard << engine->GetPlaybackStateAsString(state);
      const QString sequence = heard.join(' ');
      EXPECT_TRUE(sequence == "Playing Stopped" || sequence == "Paused Playing Stopped") << sequence.toStdString();
    }
}

TEST_F(MPVEngineTest, AMissingFileEndsWithLibmpvsError)
{
  TestLog::expectError("loading failed");
  TestLog::expectError("Failed to open");
  TestLog::expectError("Cannot open file");
  QueuedRecorder errors(engine.get(), &Engine::onError);
  QueuedRecorder stopped(engine.get(), &Engine::onStopped);
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip() + ".missing")), 0);
  ASSERT_TRUE(errors.waitFor());
  EXPECT_EQ(errors.first(), 4294967283u);  // MPV_ERROR_LOADING_FAILED, -13
  ASSERT_TRUE(stopped.waitFor());
}

TEST_F(MPVEngineTest, AnExternalSubtitleIsAddedAndSelectedOnceTheItemIsOpen)
{
  const QString subtitle = PlayerClips::instance().subtitle();
  EXPECT_EQ(
    errorCodeOf(queue(PlayerClips::instance().clip(),
                      {{"subtitle", QVariantMap{{"index", 0}, {"url", subtitle}}}, {"effectiveFrameRate", 30}})),
    0);
  auto selectedExternal = [&] {
    for (const QVariant& entry : tracks())
    {
      const QVariantMap track = entry.toMap();
      if (track.value("type") == "sub" && track.value("external").toBool() && track.value("selected").toBool())
        return track.value("external-filename").toString() == subtitle;
    }
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(selectedExternal, 10000));
}

// The hook adds the subtitle after the queue has answered: its failure has only the log.
TEST_F(MPVEngineTest, ASubtitleThatCannotBeAddedIsLoggedOnce)
{
  TestLog::expectError("Can not open external file");
  TestLog::expectError("Failed to open");
  TestLog::expectError("Cannot open file");
  TestLog& log = TestLog::instance();
  log.forget();
  const QString missing = PlayerClips::instance().subtitle() + ".missing";
  EXPECT_EQ(
    errorCodeOf(queue(PlayerClips::instance().clip(), {{"subtitle", QVariantMap{{"index", 0}, {"url", missing}}}})), 0);
  const QString line = QStringLiteral("There was an error trying to add subtitle '%1'").arg(missing);
  QStringList lines;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(lines << log.lines()).filter(line).isEmpty(); }, 10000));
  // The item goes on without it (the pause runs after the hook on the same thread).
  EXPECT_EQ(errorCodeOf(replyOf(engine->pause())), 0);
  lines << log.lines();
  EXPECT_EQ(lines.filter(line).size(), 1) << lines.filter(line).join("\n").toStdString();
  EXPECT_EQ(lines.filter("trying to add subtitle").size(), 1);
}

// Refused before libmpv sees it: nothing is queued, opened or written, and what plays goes on.
TEST_F(MPVEngineTest, AddressesBeyondHttpAndFilesNeverReachLibmpv)
{
  QTemporaryDir dir;
  const QString victim = dir.filePath("notes.txt");
  ASSERT_TRUE(writeTestFile(victim, "keep me\n"));
  const QString writer = "av://lavfi:sine=duration=1,ametadata=mode=print:file=" + victim;
  EXPECT_EQ(errorCodeOf(queue(writer)), 1002);
  EXPECT_EQ(engine->getProperty("playlist-count", -1).toInt(), 0);

  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  EXPECT_EQ(
    errorCodeOf(queue(PlayerClips::instance().clip(), {{"subtitle", QVariantMap{{"index", 0}, {"url", writer}}}})),
    1002);
  const QVariantMap subtitle{{"index", 0}, {"url", writer}};
  const QVariantMap setReply = replyOf(engine->set({{"subtitle", subtitle}}));
  EXPECT_EQ(setReply.value("result").toMap().value("subtitle").toMap().value("errorCode").toInt(), 54);
  for (const QVariant& track : tracks())
    EXPECT_FALSE(track.toMap().value("external").toBool());
  EXPECT_EQ(engine->getProperty("playlist-count", -1).toInt(), 1);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "keep me\n");
}

// libmpv reads an audio device as "<output>/<device>" and hands the device part to the output's
// own name parser, which writes files and starts programs: only "auto" and the names libmpv lists
// reach it.
TEST_F(MPVEngineTest, TheAudioDeviceIsAutoOrOneThatLibmpvLists)
{
  // Outputs that cannot open a device here say so.
  for (const char* text : {"ao/", "ao:", "audio device"})
    TestLog::expectError(text);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString victim = dir.filePath("notes.txt");
  ASSERT_TRUE(writeTestFile(victim, "keep me\n"));
  const QString previousFolder = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));  // where the file output writes
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  ASSERT_TRUE(engine->setProperty("loop-file", "inf"));
  ASSERT_TRUE(engine->setProperty("pause", false));
  QueuedRecorder positions(engine.get(), &Engine::onPositionUpdate);
  auto setDevice = [&](const QVariant& device) {
    const QVariantMap reply = replyOf(engine->set({{"audioDevice", device}}));
    return reply.value("result").toMap().value("audioDevice").toMap().value("errorCode").toInt();
  };

  // Each with the outputs that would open it: libmpv gives a device to a listed output of its name,
  // and takes the output a device names only when it probes them all.
  struct Row
  {
    QVariant device;
    const char* outputs;
  };
  const Row refused[] = {
    {QString("alsa/file:'%1'").arg(victim), "alsa,null"},
    {QString("alsa/file:'|/bin/sh -c \"touch %1; cat >/dev/null\"'").arg(dir.filePath("ran")), "alsa,null"},
    {"pcm/x", ""},
    {"null", "alsa,null"},
    {"", "alsa,null"},
    {QVariantMap{{"name", "auto"}}, "alsa,null"},
  };
  TestLog& log = TestLog::instance();
  for (const Row& row : refused)
  {
    SCOPED_TRACE(row.device.toString().toStdString());
    log.forget();
    EXPECT_EQ(setDevice(row.device), 54);
    EXPECT_EQ(log.lines().filter("Refused the audio device").size(), 1);
    EXPECT_EQ(engine->getProperty("audio-device", "?").toString(), QString("auto"));
    // The audio track chosen again opens the device libmpv holds. Played on for a third of a
    // second, if it plays: probing every output here can take longer than that.
    ASSERT_TRUE(engine->setProperty("ao", row.outputs));
    ASSERT_TRUE(engine->setProperty("aid", "no"));
    ASSERT_TRUE(engine->setProperty("aid", "auto"));
    positions.clear();
    (void)QTest::qWaitFor([&] { return positions.count() >= 10; }, 3000);
  }
  ASSERT_TRUE(engine->setProperty("ao", "null"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"notes.txt"});
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "keep me\n");

  // What the page reads as the device list is what it may choose from.
  ASSERT_TRUE(
    QTest::qWaitFor([&] { return engine->getAttribute("audioDeviceList").code == ResponseCode::Success; }, 10000));
  const QVariantList listed = engine->getAttribute("audioDeviceList").value.toList();
  ASSERT_FALSE(listed.isEmpty());
  const QString last = listed.last().toMap().value("name").toString();
  EXPECT_EQ(setDevice(last), 0);
  EXPECT_EQ(engine->getProperty("audio-device", "?").toString(), last);
  EXPECT_EQ(setDevice("auto"), 0);
  EXPECT_EQ(engine->getProperty("audio-device", "?").toString(), QString("auto"));
  QDir::setCurrent(previousFolder);
}

TEST_F(MPVEngineTest, TokensInQueuedUrlsNeverReachTheLog)
{
  TestLog::expectError("");  // the loopback address refuses the connection
  TestLog& log = TestLog::instance();
  QueuedRecorder stopped(engine.get(), &Engine::onStopped);
  log.forget();
  queue(
    "http://127.0.0.1:9/video.mkv?X-Dorv-Token=secrettokenvalue0001",
    {{"subtitle", QVariantMap{{"index", 0}, {"url", "http://127.0.0.1:9/sub.srt?X-Dorv-Token=secrettokenvalue0002"}}}});
  ASSERT_TRUE(stopped.waitFor());
  const QStringList lines = log.lines();
  EXPECT_FALSE(lines.filter("Queue media").isEmpty());
  EXPECT_TRUE(lines.filter("secrettokenvalue").isEmpty()) << lines.filter("secrettokenvalue").join("\n").toStdString();
}

// A web item that fails to open starts no download helper: neither one in libmpv's configuration
// folder, which libmpv looks in first, nor, in a second run of this test that gets its PATH at
// start, one first on PATH. libmpv's built-in scripts and unsafe playlist entries stay off.
TEST_F(MPVEngineTest, NoDownloadHelperRunsWhenAWebItemFails)
{
  TestLog::expectError("");  // the loopback address refuses the connection
  // Each stand-in leaves a mark beside itself when it runs.
  const QStringList helpers{"yt-dlp", "yt-dlp_x86", "youtube-dl"};
  auto plant = [&](const QString& folder) {
    for (const QString& name : helpers)
    {
      QFile helper(QDir(folder).filePath(name));
      ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
      helper.write("#!/bin/sh\ntouch \"$0.ran\"\n");
      helper.close();
      ASSERT_TRUE(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
  };
  auto marks = [](const QString& folder) { return QDir(folder).entryList({"*.ran"}, QDir::Files); };
  const QString config = PlayerClips::instance().userData();
  const auto removeHelpers = qScopeGuard([&] {
    for (const QString& name : helpers)
      QFile::remove(QDir(config).filePath(name));
  });
  if (!isChildRun())
    plant(config);

  QueuedRecorder stopped(engine.get(), &Engine::onStopped);
  queue("http://127.0.0.1:9/video.mkv");
  ASSERT_TRUE(stopped.waitFor());
  EXPECT_TRUE(marks(config).isEmpty()) << marks(config).join(' ').toStdString();
  for (const char* option : {"ytdl", "load-scripts", "load-stats-overlay", "load-osd-console", "load-auto-profiles",
                             "load-unsafe-playlists"})
  {
    const std::optional<QVariant> value = engine->getProperty(option);
    ASSERT_TRUE(value) << option;
    EXPECT_EQ(value->toString(), QString("false")) << option;
  }
  if (isChildRun())
    return;

  QTemporaryDir path;
  ASSERT_TRUE(path.isValid());
  plant(path.path());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PATH", path.path() + ":" + environment.value("PATH"));
  QString output;
  EXPECT_TRUE(passesInChildRun(environment, output)) << output.toStdString();
  EXPECT_TRUE(marks(path.path()).isEmpty()) << marks(path.path()).join(' ').toStdString();
}

namespace
{
// The inodes of this process's listening sockets (TCP over IPv4 and IPv6, Unix).
QSet<QString> listeningSockets()
{
  QSet<QString> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
  {
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
      continue;
    for (const QByteArray& line : file.readAll().split('\n'))
    {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() > 9 && fields.at(3) == "0A")  // LISTEN
        listening << QString::fromLatin1(fields.at(9));
    }
  }
  QFile unix("/proc/net/unix");
  if (unix.open(QIODevice::ReadOnly))
    for (const QByteArray& line : unix.readAll().split('\n'))
    {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() > 6 && fields.at(3) == "00010000")  // accepting connections
        listening << QString::fromLatin1(fields.at(6));
    }
  QSet<QString> own;
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
  {
    const QString target = fd.symLinkTarget().section('/', -1);
    if (target.startsWith("socket:[") && listening.contains(target.mid(8).chopped(1)))
      own << target;
  }
  return own;
}

// The file that the marking library creates when something loads it.
QString loadMarkPath()
{
  return QFileInfo(QStringLiteral(DORV_LOAD_MARKER)).canonicalFilePath() + QStringLiteral(".loaded");
}

// The mapped files of this process under the folder.
QStringList mappedFrom(const QString& folder)
{
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly))
    return {"(unreadable maps)"};
  return QString::fromUtf8(maps.readAll()).split('\n').filter(folder);
}
}  // namespace

TEST_F(MPVEngineTest, PageCommandsReachNothingBeyondPlayback)
{
  Engine& player = *engine;  // the page's slot
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = PlayerClips::instance().clip();
  const QString ran = dir.filePath("ran");
  ASSERT_TRUE(writeTestFile(dir.filePath("script.lua"), QString("io.open('%1', 'w'):close()\n").arg(ran).toUtf8()));
  const QString loaded = loadMarkPath();
  QFile::remove(loaded);
  const QStringList planted = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // libmpv names each command it runs at debug level.
  ASSERT_TRUE(engine->setProperty("msg-level", "cplayer=debug"));
  EXPECT_EQ(errorCodeOf(queue(clip)), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  // Playing, so that a filter that got in would see frames.
  ASSERT_TRUE(engine->setProperty("loop-file", "inf"));
  ASSERT_TRUE(engine->setProperty("pause", false));
  ASSERT_TRUE(engine->setProperty("volume", 50));
  const QSet<QString> listeningBefore = listeningSockets();

  // %1 the folder, %2 the clip, %3 a library that marks its loading.
  const char* attacks[] = {
    // Programs and scripts, behind a form feed, a vertical tab or an escape.
    "run\f/bin/touch %1/ran",
    "subprocess\v/bin/touch %1/ran",
    "\"\\x72un\" /bin/touch %1/ran",
    "load-script\f%1/script.lua",
    "no-osd run /bin/touch %1/ran",
    "set volume 10; run /bin/touch %1/ran",
    // A command socket.
    "set\finput-ipc-server %1/ipc",
    "set options/input-ipc-server %1/ipc",
    "loadfile %2 replace input-ipc-server=%1/ipc",
    // Files written, by the per-item options of a load, by outputs, dumps and screenshots.
    "loadfile %2 replace log-file=%1/log",
    "loadfile %2 replace stream-record=%1/stream-record",
    "loadfile %2 replace record-file=%1/record-file",
    "loadfile %2 replace dump-stats=%1/dump-stats",
    "loadlist %1/script.lua",
    "set ao-pcm-file %1/pcm; set ao pcm",
    "set vo-image-outdir %1; set vo image",
    "dump-cache 0 1 %1/dump-cache",
    "screenshot-to-file %1/screenshot.png",
    // Filters that write.
    "af add lavfi=[ametadata=mode=print:file=%1/af-add]",
    "vf add lavfi=[metadata=mode=print:file=%1/vf-add]",
    "set af lavfi=[ametadata=mode=print:file=%1/set-af]",
    "change-list af append lavfi=[ametadata=mode=print:file=%1/change-list]",
    "set lavfi-complex \"[aid1]ametadata=mode=print:file=%1/complex[ao]\"",
    // Filters that listen on every interface or load a library.
    "af add lavfi=[azmq]",
    "vf add lavfi=[zmq]",
    "af add lavfi=[ladspa=file=%3]",
    "vf add frei0r=%3",
    // Counts and sizes that cost per unit, beyond what a remote control needs.
    "sub-step 999999999",
    "set sub-font-size 9000",
    // The player's own end.
    "quit",
  };
  TestLog& log = TestLog::instance();
  const TestLog::Tail mark = log.tail();
  for (const char* attack : attacks)
  {
    const QString text = QString::fromUtf8(attack)
                           .replace("%1", dir.path())
                           .replace("%2", clip)
                           .replace("%3", QStringLiteral(DORV_LOAD_MARKER));
    SCOPED_TRACE(text.toStdString());
    log.forget();
    EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:" + text))), 1010);
    const QStringList warnings = log.lines().filter("Refused command");
    EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_FALSE(warnings.join('\n').contains('\f') || warnings.join('\n').contains('\v'));
  }
  // A marker behind them: once libmpv has logged it, it would have logged any command before it.
  EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:set volume 42"))), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mark.text().contains("Run command: set"); }, 10000));
  const QStringList ranCommands = mark.text().split('\n').filter("Run command:");
  EXPECT_EQ(ranCommands.size(), 1) << ranCommands.join('\n').toStdString();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), planted);
  EXPECT_EQ(listeningSockets(), listeningBefore);
  EXPECT_TRUE(mappedFrom(QStringLiteral(DORV_LOAD_MARKER)).isEmpty());
  EXPECT_FALSE(QFile::exists(loaded)) << "a filter loaded the library";
  EXPECT_TRUE(engine->getProperty("input-ipc-server", "?").toString().isEmpty());
  EXPECT_TRUE(engine->getProperty("af", QVariantList{"?"}).toList().isEmpty());
  EXPECT_TRUE(engine->getProperty("vf", QVariantList{"?"}).toList().isEmpty());
  EXPECT_EQ(engine->getProperty("volume", 0).toDouble(), 42.0);
  EXPECT_EQ(errorCodeOf(replyOf(player.command("set volume 30"))), 1010);  // without the prefix
}

TEST_F(MPVEngineTest, PlaybackControlsFromThePageTakeEffect)
{
  Engine& player = *engine;  // the page's slot
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  struct Row
  {
    const char* command;
    const char* property;
    QVariant expected;
  };
  const Row rows[] = {
    {"set volume 40", "volume", 40.0},
    {"add volume -5", "volume", 35.0},
    {"no-osd multiply volume 2", "volume", 70.0},
    {"set volume 20; add volume 1", "volume", 21.0},
    {"cycle mute", "mute", true},
    {"set speed 1.5", "speed", 1.5},
    {"set sub-delay 0.25", "sub-delay", 0.25},
    {"add audio-delay -0.1", "audio-delay", -0.1},
    {"set aid 1", "aid", qlonglong(1)},
    {"set sid no", "sid", false},
    {"set sub 1", "sid", qlonglong(1)},
    {"cycle audio", "aid", false},  // past the only audio track
    {"set audio 1", "aid", qlonglong(1)},
    {"cycle-values sub-align-y top bottom", "sub-align-y", "top"},
    {"set sub-color \"#FFFF0000\"", "sub-color", "#FFFF0000"},
    {"set sub-border-color 0.5/0.8", "sub-border-color", "#CC7F7F7F"},
    {"set sub-scale 1.5", "sub-scale", 1.5},
    // A step past a bound ends at the bound.
    {"set sub-font-size 195; add sub-font-size 10", "sub-font-size", 200.0},
    {"set sub-scale 9.5; multiply sub-scale 2", "sub-scale", 10.0},
    {"set video-zoom 0.5", "video-zoom", 0.5},
    {"set video-aspect-override 16:9", "video-aspect-override", 16.0 / 9.0},
    {"set loop-file inf", "loop-file", "inf"},
    {"seek 0.5 absolute+exact", "time-pos", 0.5},
    {"frame-step", "pause", true},
    {"cycle pause", "pause", false},
    {"set pause yes", "pause", true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(errorCodeOf(replyOf(player.command(QString("mpv:") + row.command))), 0);
    const auto matches = [&] {
      const QVariant value = engine->getProperty(row.property, QVariant());
      if (row.expected.userType() == QMetaType::Double)
        return qAbs(value.toDouble() - row.expected.toDouble()) < 1e-3;
      return value == row.expected;
    };
    EXPECT_TRUE(QTest::qWaitFor(matches, 30000)) << engine->getProperty(row.property, "?").toString().toStdString();
  }
}

// Each step of a bounded property, at, below and above each end of libmpv's range and of the
// bound: the page's step ends where libmpv's own step ends, or at the bound where libmpv's passes
// it (a cycle down from the smallest value wraps to libmpv's largest).
TEST_F(MPVEngineTest, BoundedStepsEndWhereLibmpvsOwnStepsEndWithinTheBound)
{
  Engine& player = *engine;  // the page's slot
  const std::map<QString, double> bounds{{"sub-font-size", maxSubtitleFontSize},
                                         {"sub-scale", maxSubtitleScale},
                                         {"sub-border-size", maxSubtitleBorderSize}};
  // The ranges the filter steps within are libmpv's.
  EXPECT_EQ(engine->getProperty("option-info/sub-font-size/min", 0).toDouble(), 1.0);
  EXPECT_EQ(engine->getProperty("option-info/sub-font-size/max", 0).toDouble(), 9000.0);
  EXPECT_EQ(engine->getProperty("option-info/sub-scale/min", 1).toDouble(), 0.0);
  EXPECT_EQ(engine->getProperty("option-info/sub-scale/max", 0).toDouble(), 100.0);
  EXPECT_FALSE(engine->getProperty("option-info/sub-border-size/min"));
  EXPECT_FALSE(engine->getProperty("option-info/sub-border-size/max"));
  struct Row
  {
    const char* property;
    double from;
    const char* step;  // after the property
    double expected;
  };
  const Row rows[] = {
    // libmpv's smallest value, and just above it.
    {"sub-font-size", 1, "cycle down", 200},
    {"sub-font-size", 1.5, "cycle down", 200},
    {"sub-font-size", 2, "cycle down", 1},
    {"sub-font-size", 1, "cycle up", 2},
    {"sub-font-size", 1.5, "add -1", 1},
    {"sub-font-size", 1, "add -10", 1},
    {"sub-font-size", 100, "multiply -1", 1},
    {"sub-font-size", 1, "multiply 0.5", 1},
    {"sub-scale", 0.5, "cycle down", 10},
    {"sub-scale", 0, "cycle down", 10},
    {"sub-scale", 1, "cycle down", 0},
    {"sub-scale", 0.5, "add -1", 0},
    {"sub-scale", 0, "add 0.5", 0.5},
    {"sub-scale", 10, "multiply -10", 0},
    {"sub-border-size", 0.5, "cycle down", -0.5},
    {"sub-border-size", 0, "add -1", -1},
    {"sub-border-size", -5, "add -10", -10},
    {"sub-border-size", -10, "cycle down", -10},
    {"sub-border-size", -10, "multiply -10", 10},
    // The bound, and below and above it.
    {"sub-font-size", 199, "cycle up", 200},
    {"sub-font-size", 200, "cycle up", 200},
    {"sub-font-size", 200, "cycle down", 199},
    {"sub-font-size", 195, "add 10", 200},
    {"sub-font-size", 190, "add 10", 200},
    {"sub-font-size", 200, "add -10", 190},
    {"sub-font-size", 200, "multiply 200", 200},
    {"sub-font-size", 100, "multiply 2", 200},
    {"sub-font-size", 300, "add 0", 200},  // from a value set outside the page
    {"sub-font-size", 300, "cycle down", 200},
    {"sub-scale", 9, "cycle up", 10},
    {"sub-scale", 9.5, "cycle", 10},
    {"sub-scale", 10, "cycle down", 9},
    {"sub-scale", 9.5, "add 1", 10},
    {"sub-scale", 9.5, "multiply 2", 10},
    {"sub-scale", 5, "multiply 2", 10},
    {"sub-scale", 10, "multiply 10", 10},
    {"sub-scale", 20, "multiply 0.5", 10},
    {"sub-border-size", 9.5, "cycle", 10},
    {"sub-border-size", 10, "cycle up", 10},
    {"sub-border-size", 10, "add -0.5", 9.5},
    {"sub-border-size", 10, "multiply 10", 10},
    {"sub-border-size", 11, "add 0", 10},
    // Past libmpv's largest value, where a cycle goes on from its smallest.
    {"sub-font-size", 8999.5, "cycle up", 1},
    {"sub-font-size", 9000, "cycle", 1},
    {"sub-font-size", 9000, "add 1", 200},
    {"sub-scale", 99.5, "cycle up", 0},
    {"sub-scale", 100, "cycle up", 0},
    {"sub-scale", 99, "cycle up", 10},
  };
  for (const Row& row : rows)
  {
    const QString property = QString::fromLatin1(row.property);
    const QString step = QString::fromLatin1(row.step);
    SCOPED_TRACE(QString("%1 from %2: %3").arg(property).arg(row.from).arg(step).toStdString());
    // libmpv's own step, for the record.
    ASSERT_TRUE(engine->setProperty(property, row.from));
    QStringList words{step.section(' ', 0, 0), property};
    if (step.contains(' '))
      words << step.section(' ', 1);
    ASSERT_TRUE(engine->command(QVariantList(words.begin(), words.end())));
    const double own = engine->getProperty(property, std::numeric_limits<double>::quiet_NaN()).toDouble();
    // The page's.
    ASSERT_TRUE(engine->setProperty(property, row.from));
    EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:" + words.join(' ')))), 0);
    const double stepped = engine->getProperty(property, std::numeric_limits<double>::quiet_NaN()).toDouble();
    EXPECT_EQ(stepped, row.expected);
    EXPECT_EQ(stepped, std::clamp(own, -bounds.at(property), bounds.at(property))) << "libmpv stepped to " << own;
  }
}

// The components of a subtitle colour in the number forms libmpv reads, from 0 to 1; the page's
// verdict and libmpv's on each form, and what libmpv then holds.
TEST_F(MPVEngineTest, SubtitleColoursTakeTheNumberFormsLibmpvReads)
{
  Engine& player = *engine;  // the page's slot
  // libmpv's own, on the forms set directly.
  TestLog::expectError("Option sub-color: invalid color");
  const QString unset = "#01020304";
  struct Row
  {
    const char* color;
    bool page;       // the page may set it
    bool libmpv;     // libmpv takes it when set directly
    const char* as;  // what libmpv holds then
  };
  const Row rows[] = {
    {"0.5", true, true, "#FF7F7F7F"},
    {"+0.5", true, true, "#FF7F7F7F"},
    {"00.5", true, true, "#FF7F7F7F"},
    {".5", true, true, "#FF7F7F7F"},
    {"1.", true, true, "#FFFFFFFF"},
    {"5e-1", true, true, "#FF7F7F7F"},
    {"1e-1", true, true, "#FF191919"},
    {"1E+0", true, true, "#FFFFFFFF"},
    {"-0", true, true, "#FF000000"},
    {"0.1234567890", true, true, "#FF1F1F1F"},
    {"0.12345678901234567890", true, true, "#FF1F1F1F"},
    {"0000000000000000000000001", true, true, "#FFFFFFFF"},
    {"1.0000000000000001", true, true, "#FFFFFFFF"},  // 1 as a double
    {"1e-400", true, true, "#FF000000"},              // 0 as a double
    {"-1e-400", true, true, "#FF000000"},
    {"+0.5/-0/1e-1/00.5", true, true, "#7F7F0019"},
    {"0.5/0.8", true, true, "#CC7F7F7F"},
    {"#FF0000", true, true, "#FFFF0000"},
    {"#80ff0000", true, true, "#80FF0000"},
    // Outside 0..1, or no number.
    {"2", false, false, ""},
    {"5.", false, false, ""},
    {".5e1", false, false, ""},
    {"-0.5", false, false, ""},
    {"1.0000000000000003", false, false, ""},
    {"1e400", false, false, ""},
    {"0.5/0.5/0.5/2", false, false, ""},
    {"inf", false, false, ""},
    {"nan", false, false, ""},
    {".", false, false, ""},
    {"1e", false, false, ""},
    {"1e-", false, false, ""},
    {"0.5f", false, false, ""},
    {"0,5", false, false, ""},
    {"0.5//1", false, false, ""},
    {"1/1/1/1/1", false, false, ""},
    {"#F00", false, false, ""},
    // Forms libmpv's number reading also takes that the page may not write.
    {"0x0.8", false, true, "#FF7F7F7F"},
    {" 0.5", false, true, "#FF7F7F7F"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.color);
    ASSERT_TRUE(engine->setProperty("sub-color", unset));
    EXPECT_EQ(engine->setProperty("sub-color", QString::fromLatin1(row.color)), row.libmpv);
    EXPECT_EQ(engine->getProperty("sub-color", "?").toString().toStdString(),
              row.libmpv ? row.as : unset.toStdString());

    ASSERT_TRUE(engine->setProperty("sub-color", unset));
    EXPECT_EQ(errorCodeOf(replyOf(player.command(QString("mpv:set sub-color '%1'").arg(row.color)))),
              row.page ? 0 : 1010);
    EXPECT_EQ(engine->getProperty("sub-color", "?").toString().toStdString(), row.page ? row.as : unset.toStdString());
    EXPECT_EQ(isMpvColor(row.color), row.page);
  }
}

// Each command of a list runs, as libmpv runs a list; the reply fails when one of them failed.
TEST_F(MPVEngineTest, EveryCommandOfAListRunsAndOneFailureFailsTheReply)
{
  Engine& player = *engine;  // the page's slot
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 10000));
  // The clip has no chapters: libmpv refuses to choose one.
  EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:set volume 33; set chapter 3; set volume 44"))), 1010);
  EXPECT_EQ(engine->getProperty("volume", 0).toDouble(), 44.0);
  EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:set volume 55; set volume 66"))), 0);
  EXPECT_EQ(engine->getProperty("volume", 0).toDouble(), 66.0);
}

// Each word of the list is within its bound, their products are not (a font of 9000, a scale of
// 100), nor are the values a cycle down from libmpv's smallest wraps to: libmpv gets a set of each
// bound instead of the step, so it never draws those values, still answers, and ends.
TEST_F(MPVEngineTest, BoundedStepsPastTheirBoundsReachLibmpvAsTheBounds)
{
  Engine& player = *engine;  // the page's slot
  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracks().isEmpty(); }, 30000));
  ASSERT_TRUE(engine->setProperty("loop-file", "inf"));
  ASSERT_TRUE(engine->setProperty("sid", 1));
  EXPECT_EQ(errorCodeOf(replyOf(engine->play())), 0);

  const QString list =
    "mpv:set sub-font-size 200; set sub-scale 10; set sub-border-size 10; multiply sub-font-size 200; "
    "multiply sub-scale 10; multiply sub-border-size 10; set sub-font-size 1; cycle sub-font-size down; "
    "set sub-scale 0.5; cycle sub-scale down";
  // libmpv names each command it runs at debug level.
  ASSERT_TRUE(engine->setProperty("msg-level", "cplayer=debug"));
  const TestLog::Tail mark = TestLog::instance().tail();
  for (int round = 0; round < 20; ++round)
    ASSERT_EQ(errorCodeOf(replyOf(player.command(list))), 0) << "round " << round;
  EXPECT_EQ(engine->getProperty("sub-font-size", 0).toDouble(), maxSubtitleFontSize);
  EXPECT_EQ(engine->getProperty("sub-scale", 0).toDouble(), maxSubtitleScale);
  EXPECT_EQ(engine->getProperty("sub-border-size", 0).toDouble(), maxSubtitleBorderSize);

  // Paused on request while the subtitles are drawn at their bounds.
  QueuedRecorder paused(engine.get(), &Engine::onPaused);
  EXPECT_EQ(errorCodeOf(replyOf(engine->pause())), 0);
  EXPECT_TRUE(paused.waitFor(1, 30000));

  // A marker behind the lists: once libmpv has logged it, it has logged every command before it.
  EXPECT_EQ(errorCodeOf(replyOf(player.command("mpv:set mute yes"))), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mark.text().contains("\"mute\""); }, 30000)) << mark.text().toStdString();
  const QStringList ran = mark.text().split('\n').filter("Run command:");
  EXPECT_EQ(ran.filter("multiply").size(), 0) << ran.join('\n').toStdString();
  EXPECT_EQ(ran.filter("cycle").size(), 0) << ran.join('\n').toStdString();
  EXPECT_EQ(ran.filter("sub-font-size").size(), 80) << ran.join('\n').toStdString();

  // The engine ends; a watchdog ends a test whose engine hangs in its exit.
  std::promise<void> ended;
  std::thread watchdog([done = ended.get_future()] {
    if (done.wait_for(std::chrono::minutes(2)) == std::future_status::timeout)
    {
      std::fputs("the engine did not end\n", stderr);
      std::abort();
    }
  });
  engine.reset();
  ended.set_value();
  watchdog.join();
}

TEST_F(MPVEngineTest, KeysGoToLibmpvOnlyWhenBoundAndTheVideoFillsTheWindow)
{
  auto press = [&](int code, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat = false) {
    QKeyEvent event = key(QEvent::KeyPress, code, modifiers, text, repeat);
    return engine->handleInputEvent(&event);
  };
  const QString ctrlA(QChar(1));
  // libmpv announces a changed binding only with its next events; the engine also reads them
  // back after each key it sends. Here the test reads them as the drain would.
  auto refreshBindings = [&] { engine->updateInputBindings(engine->getProperty("input-bindings", QVariantList())); };
  ASSERT_TRUE(engine->commandString("keybind Ctrl+a ignore"));
  ASSERT_TRUE(engine->commandString("keybind ENTER ignore"));
  EXPECT_FALSE(press(Qt::Key_A, Qt::ControlModifier, ctrlA)) << "no item yet";

  EXPECT_EQ(errorCodeOf(queue(PlayerClips::instance().clip())), 0);
  // Once the item's hook has found its video track, bound keys go to libmpv.
  ASSERT_TRUE(QTest::qWaitFor(
    [&] {
      refreshBindings();
      return press(Qt::Key_A, Qt::ControlModifier, ctrlA);
    },
    10000));

  struct Row
  {
    const char* name;
    int code;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool repeat;
    bool consumed;
  };
  const Row named[] = {
    {"an unbound letter", Qt::Key_A, Qt::NoModifier, "a", false, false},
    {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", false, false},
    {"Ctrl+A by its name", Qt::Key_A, Qt::ControlModifier, ctrlA, false, true},
    {"an unbound special key", Qt::Key_Left, Qt::NoModifier, "", false, false},
    {"auto-repeat of a bound key is swallowed", Qt::Key_Return, Qt::NoModifier, "\r", true, true},
  };
  for (const Row& row : named)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(press(row.code, row.modifiers, row.text, row.repeat), row.consumed);
  }

  ASSERT_TRUE(engine->commandString("keybind ANY_UNICODE ignore"));
  ASSERT_TRUE(QTest::qWaitFor(
    [&] {
      refreshBindings();
      return press(Qt::Key_A, Qt::NoModifier, "a");
    },
    10000));
  const Row text[] = {
    {"text under ANY_UNICODE", Qt::Key_Z, Qt::NoModifier, "z", false, true},
    {"Shift alone while libmpv takes text", Qt::Key_Shift, Qt::ShiftModifier, "", false, true},
    {"Ctrl+B is not text", Qt::Key_B, Qt::ControlModifier, QString(QChar(2)), false, false},
  };
  for (const Row& row : text)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(press(row.code, row.modifiers, row.text, row.repeat), row.consumed);
  }

  engine->shrinkTo("top-left", 640, 360, 0, 0, false);
  EXPECT_FALSE(press(Qt::Key_A, Qt::NoModifier, "a")) << "the video is in a corner";
  engine->shrinkTo("top-left", -1, -1, 0, 0, false);
  EXPECT_TRUE(press(Qt::Key_A, Qt::NoModifier, "a"));
}

// Qt sets the user's locale for the whole process; libmpv refuses to start unless numbers use '.'.
// Where no locale with a decimal comma is installed, one is made, and the test runs again in a
// process that is given its folder at start.
TEST(MPVEngineLocale, StartsUnderALocaleWithADecimalComma)
{
  TestLog::instance();
  if (!PlayerClips::instance().ok())
    GTEST_SKIP() << "ffmpeg could not make the test clips";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
  {
    if (isChildRun())
      FAIL() << "the locale made for this run is missing";
    QTemporaryDir locales;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
      GTEST_SKIP() << "no locale with a decimal comma can be made here";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCPATH", locales.path());
    QString output;
    EXPECT_TRUE(passesInChildRun(environment, output)) << output.toStdString();
    return;
  }
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  allowLibmpvLogOverflow();
  std::unique_ptr<MPVEngine> engine;
  EXPECT_NO_THROW(engine = std::make_unique<MPVEngine>());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->getProperty("mpv-version", QString()).toString().isEmpty(), false);
  engine.reset();
  std::setlocale(LC_ALL, "C");
}

// The set-up that follows libmpv's initialisation runs on the engine thread, as its first job: a
// call made right after construction waits behind it there, so the options it sets are in place
// and its pause does not undo the call's play.
TEST(MPVEngineStart, ACallMadeBeforeTheSetUpEndedRunsAfterIt)
{
  TestLog::instance();
  if (!PlayerClips::instance().ok())
    GTEST_SKIP() << "ffmpeg could not make the test clips";
  RecordingEngineHost host;
  allowLibmpvLogOverflow();
  auto engine = std::make_unique<MPVEngine>();
  engine->setHost(&host);
  EXPECT_EQ(engine->getAttribute("forwardCacheSize").code, ResponseCode::Success);
  QueuedRecorder states(engine.get(), &Engine::onPlaybackStateChanged);

  const QVariant answer = engine->play();
  const int index = answer.toMap().value("result").toMap().value("deferred").toMap().value("index").toInt();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.replies.count(index) > 0; }, 10000));
  EXPECT_EQ(host.replies[index].value("errorCode").toInt(), 0);
  EXPECT_EQ(engine->getProperty("audio-client-name", QString()).toString(), QCoreApplication::applicationName());
  EXPECT_FALSE(engine->getProperty("pause", true).toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty() && states.last() == PlaybackState::Playing; }, 10000));
}
