// The libmpv engine over real libmpv (no video output, no audio device) on clips made by FFmpeg:
// start-up, an item from queue to its end, the ends of older items, load errors, an external
// subtitle, what reaches the log, the page's commands (refused beyond playback, in effect within)
// and the forwarding of keys.

#include "bridge/DeferredReply.h"
#include "player/MPVEngine.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"
#include "unit/player/queued_recorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <clocale>
#include <memory>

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

QKeyEvent key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat = false)
{
  return QKeyEvent(type, code, modifiers, text, repeat);
}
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
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
  }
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
  {
    QFile script(dir.filePath("script.lua"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("io.open('%1', 'w'):close()\n").arg(ran).toUtf8());
  }
  qputenv("DORV_LOAD_MARKER_FILE", dir.filePath("loaded").toUtf8());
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
  EXPECT_TRUE(engine->getProperty("input-ipc-server", "?").toString().isEmpty());
  EXPECT_TRUE(engine->getProperty("af", QVariantList{"?"}).toList().isEmpty());
  EXPECT_TRUE(engine->getProperty("vf", QVariantList{"?"}).toList().isEmpty());
  EXPECT_EQ(engine->getProperty("volume", 0).toDouble(), 42.0);
  EXPECT_EQ(errorCodeOf(replyOf(player.command("set volume 30"))), 1010);  // without the prefix
  qunsetenv("DORV_LOAD_MARKER_FILE");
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
    {"cycle-values sub-align-y top bottom", "sub-align-y", "top"},
    {"set sub-color \"#FFFF0000\"", "sub-color", "#FFFF0000"},
    {"set sub-scale 1.5", "sub-scale", 1.5},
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
    EXPECT_TRUE(QTest::qWaitFor(matches, 5000)) << engine->getProperty(row.property, "?").toString().toStdString();
  }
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
TEST(MPVEngineLocale, StartsUnderALocaleWithADecimalComma)
{
  TestLog::instance();
  if (!PlayerClips::instance().ok())
    GTEST_SKIP() << "ffmpeg could not make the test clips";
  QTemporaryDir locales;
  const char* made = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!made)
  {
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (localedef.waitForFinished(60000) && localedef.exitCode() == 0)
    {
      qputenv("LOCPATH", locales.path().toUtf8());
      made = std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
  }
  if (!made)
    GTEST_SKIP() << "no locale with a decimal comma can be made here";
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  std::unique_ptr<MPVEngine> engine;
  EXPECT_NO_THROW(engine = std::make_unique<MPVEngine>());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->getProperty("mpv-version", QString()).toString().isEmpty(), false);
  engine.reset();
  std::setlocale(LC_ALL, "C");
  qunsetenv("LOCPATH");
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
