// The player object without libmpv: dispatch onto an engine thread with deferred replies, the
// queue job's chain, setting names, teardown and the state text.

#include "bridge/DeferredReply.h"
#include "player/Engine.h"
#include "player/LicenseUrlStore.h"
#include "unit/TestLog.h"
#include "unit/player/test_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

// Tests drive Engine through FakeEngine, which records each operation with the thread it ran on
// and answers false for any call that starts with `failing`, and through Host, which records
// placements and deferred replies. With an engine thread, an operation answers at once with a
// deferred response that carries the next index from takeDeferredIndex. The real reply reaches
// Host later on the main thread, and waitForReplies pumps events until it arrives. Queue tests
// check the order of the load, the start position, the streams and the item values, and which
// addresses are refused with 1002 before anything runs. LicenseUrlStore is one instance for the
// whole process, so some tests reset it when they end.
DORV_GUARD_ERROR_LINES();

namespace
{
// Serialises a map to compact JSON so that two maps compare as text. QJsonObject keeps its keys
// sorted, so the order of insertion never changes the string.
std::string json(const QVariantMap& map)
{
  return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).toStdString();
}

// Stands in for the page side of Engine: it keeps every placement and deferred reply in order so
// that tests can compare them whole.
struct Host : EngineHost
{
  // Formats each placement as "position WxH gx,gy above". The bool is printed as a number, so a
  // call with above set gives for example "bottom-right 480x270 24,24 1".
  void positionVideo(const QString& position, double width, double height, double gutterX, double gutterY,
                     bool above) override
  {
    placements.push_back(
      QStringLiteral("%1 %2x%3 %4,%5 %6").arg(position).arg(width).arg(height).arg(gutterX).arg(gutterY).arg(above));
  }
  void deferredReturnValueAvailable(int index, const QVariantMap& value) override
  {
    // Even when the operation ran on the engine thread, its reply must be delivered on the
    // application's main thread.
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    replies.push_back({index, value});
  }
  QSizeF windowSize() const override { return window; }
  QSizeF window;  // empty: no window known
  std::vector<QString> placements;
  std::vector<std::pair<int, QVariantMap>> replies;
};

// Records every operation with the thread it ran on; each answers what the test set.
class FakeEngine : public Engine
{
public:
  // Without a thread, m_thread is never started, so engineThread reports nullptr and Engine runs
  // each job inline and answers at once.
  explicit FakeEngine(bool withThread)
  {
    if (!withThread)
      return;
    m_thread.start();
    // The context lives on m_thread, so work that Engine aims at engineContext runs there. The
    // tests confirm this through `threads`.
    m_context.moveToThread(&m_thread);
  }
  // Stops the thread and waits for it before the members go, so that m_context is never destroyed
  // while the thread may still run work for it.
  ~FakeEngine() override
  {
    m_thread.quit();
    m_thread.wait();
  }

  // Reports no thread unless m_thread runs. This is how an engine built with false looks
  // thread-less to Engine.
  QThread* engineThread() const override { return m_thread.isRunning() ? const_cast<QThread*>(&m_thread) : nullptr; }

  bool selectAudioStream(int index) override { return record(QStringLiteral("audio %1").arg(index)); }
  bool selectSubtitleStream(int index, const QString& url) override
  {
    return record(QStringLiteral("subtitle %1 %2").arg(index).arg(url));
  }
  bool applySetting(Setting id, const QVariant& value) override
  {
    return record(QStringLiteral("setting %1=%2").arg(int(id)).arg(value.toString()));
  }
  void unload() override {}
  // Records the call and accepts only audioDelay. Every other name goes to the base Engine, which
  // in these tests answers 51 for a name that is no setting.
  ResponseCode setSettingByName(const QString& name, const QVariant& value) override
  {
    record(QStringLiteral("named %1=%2").arg(name, value.toString()));
    return name == QLatin1String("audioDelay") ? ResponseCode::Success : Engine::setSettingByName(name, value);
  }
  bool doPause() override { return record(QStringLiteral("pause")); }
  bool doLoad(const QString& url) override { return record(QStringLiteral("load ") + url); }
  // Hands back whatever promise the test stored, so the test decides when teardown settles and
  // how.
  std::shared_ptr<Promise<bool>> doTeardown() override
  {
    record(QStringLiteral("teardown"));
    return teardownPromise;
  }
  bool doCommand(const QString& command) override { return record(QStringLiteral("command ") + command); }
  bool doPlay() override { return record(QStringLiteral("play")); }
  bool doSeekTo(quint64 positionMs) override { return record(QStringLiteral("seek %1").arg(positionMs)); }
  bool doStop() override { return record(QStringLiteral("stop")); }

  std::vector<QString> calls;
  std::vector<QThread*> threads;
  QString failing;                                 // the call (by its start) that answers false
  std::shared_ptr<Promise<bool>> teardownPromise;  // set by the teardown test

protected:
  QObject* engineContext() const override { return const_cast<QObject*>(&m_context); }

private:
  // Appends the call and its thread, then answers false when the call begins with `failing`. For
  // example, failing "setting 10" refuses "setting 10=lc". An empty `failing` lets every call
  // succeed.
  bool record(const QString& call)
  {
    calls.push_back(call);
    threads.push_back(QThread::currentThread());
    return failing.isEmpty() || !call.startsWith(failing);
  }

  QThread m_thread;
  QObject m_context;
};

// Pumps events for up to ten seconds until at least count replies have arrived, and returns false
// if they never come.
bool waitForReplies(const Host& host, size_t count)
{
  return QTest::qWaitFor([&] { return host.replies.size() >= count; }, 10000);
}

// The three places a queue takes an address.
const char* const kAddressKinds[] = {"item", "subtitle", "licence"};

// A queue whose item, subtitle or licence address is the one given; the item is else a good one.
QVariantMap mediaWithAddress(const std::string& kind, const QString& address)
{
  // The item starts as a good http address, so only the address under test can cause a refusal.
  QVariantMap media{{"url", "http://server/item.mkv"}};
  if (kind == "item")
    media["url"] = address;
  else if (kind == "subtitle")
    media["subtitle"] = QVariantMap{{"index", 0}, {"url", address}};
  else
    media["mediaLicenseUrl"] = address;
  return media;
}

// A passing address loads the item first; a refused one answers 1002 and runs nothing.
void expectQueueOutcome(const FakeEngine& engine, const QVariantMap& media, int code, bool allowed)
{
  // For an allowed address the chain must have begun. The first call is a load of the item's url,
  // which is the good default when the subtitle or licence address is the one under test.
  if (allowed)
  {
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(engine.calls.empty());
    EXPECT_EQ(engine.calls[0], "load " + media["url"].toString());
    return;
  }
  EXPECT_EQ(code, 1002);
  // The message names the first call that ran. gtest builds it only when the check fails, and at
  // that point calls is not empty.
  EXPECT_TRUE(engine.calls.empty()) << engine.calls[0].toStdString();
}
}  // namespace

// Each operation is run twice, once succeeding and once refused, and each refusal carries that
// operation's own code, such as 1005 for pause.
TEST(Engine, OperationsRunOnTheEngineThreadAndAnswerDeferred)
{
  struct Row
  {
    const char* name;
    std::function<QVariant(Engine&)> call;
    const char* expectedCall;
    int failureCode;
  };
  const Row rows[] = {
    {"play", [](Engine& e) { return e.play(); }, "play", 1004},
    {"pause", [](Engine& e) { return e.pause(); }, "pause", 1005},
    {"stop", [](Engine& e) { return e.stop(); }, "stop", 1007},
    {"seekTo", [](Engine& e) { return e.seekTo(1500); }, "seek 1500", 1006},
    {"command", [](Engine& e) { return e.command("mpv:stop"); }, "command mpv:stop", 1010},
  };
  for (const Row& row : rows)
  {
    for (bool fails : {false, true})
    {
      SCOPED_TRACE(std::string(row.name) + (fails ? " refused" : " done"));
      Host host;
      FakeEngine engine(true);
      engine.setHost(&host);
      if (fails)
        engine.failing = QString::fromLatin1(row.expectedCall);
      // Each take moves the index on, so the operation must claim the next one. If before is 41,
      // both the answer and the later reply carry 42.
      const int before = takeDeferredIndex();
      const QVariantMap answer = row.call(engine).toMap();
      EXPECT_EQ(json(answer), json(makeDeferredResponse(before + 1)));
      // Queued: nothing can arrive before the page has the index.
      EXPECT_TRUE(host.replies.empty());
      ASSERT_TRUE(waitForReplies(host, 1));
      EXPECT_EQ(host.replies[0].first, before + 1);
      EXPECT_EQ(json(host.replies[0].second),
                json(QVariantMap{{"errorCode", fails ? row.failureCode : 0}, {"result", QVariant()}}));
      ASSERT_EQ(engine.calls.size(), 1u);
      EXPECT_EQ(engine.calls[0], QString::fromLatin1(row.expectedCall));
      // The operation ran on the engine thread, not on the test's thread.
      EXPECT_EQ(engine.threads[0], engine.engineThread());
    }
  }
}

// With no engine thread, the answer is the final result itself, and Host never gets a deferred
// reply.
TEST(Engine, WithoutEngineThreadJobsAnswerAtOnce)
{
  Host host;
  FakeEngine engine(false);
  engine.setHost(&host);
  EXPECT_EQ(json(engine.play().toMap()), R"({"errorCode":0,"result":null})");
  engine.failing = "stop";
  EXPECT_EQ(json(engine.stop().toMap()), R"({"errorCode":1007,"result":null})");
  // Gives any stray queued reply the chance to arrive, so that the empty check below means
  // something.
  QCoreApplication::processEvents();
  EXPECT_TRUE(host.replies.empty());
}

// The chain runs in order until a step fails: load, start position as setting 3, audio, subtitle,
// then frame rate as setting 8. The decision's item values are applied after the chain in every
// row, even when the chain stopped early.
TEST(Engine, QueueRunsTheChainThenTheItemValues)
{
  const QVariantMap media{
    {"url", "http://server/item.mkv"},
    {"startPositionSeconds", 12.7},
    {"audio", QVariantMap{{"index", 1}}},
    {"subtitle", QVariantMap{{"index", 0}, {"url", "http://server/sub.srt"}}},
    {"effectiveFrameRate", 23.5},
    {"mediaLicenseUrl", "https://licence/"},
    {"decision",
     QVariantMap{{"selectedVideoStream",
                  QVariantMap{{"profile", "main 10"}, {"width", 3840}, {"height", 2160}, {"colorTrc", "arib-std-b67"}}},
                 {"selectedAudioStream", QVariantMap{{"profile", "lc"}}},
                 {"selectedSubtitleStream", QVariantMap{{"profile", "srt"}}}}},
  };
  // The start position 12.7 becomes "setting 3=12" because the seconds are truncated to an int
  // before they are applied.
  const QStringList chain{"load http://server/item.mkv", "setting 3=12", "audio 1", "subtitle 0 http://server/sub.srt",
                          "setting 8=23.5"};
  // In this data, colorTrc "arib-std-b67" is applied as "setting 16=true"; the next test shows
  // that "bt709" gives false.
  const QStringList itemValues{"setting 9=main 10", "setting 10=lc",   "setting 11=srt",
                               "setting 13=3840",   "setting 14=2160", "setting 16=true"};
  struct Row
  {
    const char* name;
    QString failing;
    int chainSteps;  // of the chain, how many run
    int code;
  };
  // With "audio fails", three steps run (load, start, audio) and subtitle and frame rate are
  // skipped. A failed item value still lets every other value run, but the code is 1002.
  const Row rows[] = {
    {"all good", QString(), 5, 0},
    {"load fails", "load", 1, 1002},
    {"audio fails", "audio", 3, 1002},
    {"an item value fails", "setting 10", 5, 1002},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    Host host;
    FakeEngine engine(false);
    engine.setHost(&host);
    engine.failing = row.failing;
    QSignalSpy queued(&engine, &Engine::onQueued);
    EXPECT_EQ(json(engine.queue(media)), json(QVariantMap{{"errorCode", row.code}, {"result", QVariant()}}));
    // For example, with "load fails" the expected calls are the load followed by all six item
    // values.
    QStringList expected = chain.mid(0, row.chainSteps) + itemValues;
    EXPECT_EQ(QStringList(engine.calls.begin(), engine.calls.end()), expected);
    // onQueued fires once with the media as given, whether or not the chain succeeded.
    ASSERT_EQ(queued.count(), 1);
    EXPECT_EQ(queued.at(0).at(0).toMap(), media);
    // The licence address is stored even when the load itself fails.
    EXPECT_EQ(LicenseUrlStore::instance().url(), QString("https://licence/"));
  }
}

// Every missing key reads as an empty string, zero or false, so the chain still runs in full with
// empty values and the queue succeeds.
TEST(Engine, QueueReadsMissingKeysAsEmpty)
{
  FakeEngine engine(false);
  EXPECT_EQ(
    json(engine.queue({{"decision", QVariantMap{{"selectedVideoStream", QVariantMap{{"colorTrc", "bt709"}}}}}})),
    R"({"errorCode":0,"result":null})");
  const QStringList expected{"load ",        "setting 3=0",  "audio 0",         "subtitle 0 ",
                             "setting 8=0",  "setting 9=",   "setting 10=",     "setting 11=",
                             "setting 13=0", "setting 14=0", "setting 16=false"};
  EXPECT_EQ(QStringList(engine.calls.begin(), engine.calls.end()), expected);
  // A queue that carries no licence address leaves the store reporting no url.
  EXPECT_FALSE(LicenseUrlStore::instance().hasUrl());
}

// Only http, https and local files reach playback, read the way libmpv reads them: a protocol
// is a well-formed scheme before "://", any case; everything else is a file name.
TEST(Engine, QueueRefusesAddressesPlaybackMustNotOpen)
{
  struct Row
  {
    const char* address;
    bool allowed;
  };
  // clang-format off
  const Row rows[] = {
    {"http://server/item.mkv", true},
    {"https://server/item.mkv?api_key=k", true},
    {"HTTPS://server/item.mkv", true},
    {"/home/user/Videos/item.mkv", true},
    {"item.mkv", true},
    {"file:///home/user/item.mkv", true},
    {"file:/home/user/item.mkv", true},             // no "://": a file name to libmpv
    {"/tmp/a://b", true},                           // a path: a scheme begins with a letter
    {"ht tp://server/x", true},                     // not a scheme: a file of that name
    {"av://lavfi:sine,ametadata=mode=print:file=/home/user/notes.txt", false},
    {"AV://lavfi:anullsrc", false},
    {"av://x11grab::0", false},
    {"lavfi://sine", false},
    {"fdclose://4", false},
    {"fd://0", false},
    {"memory://data", false},
    {"edl://%10%/etc/passwd", false},
    {"udp://0.0.0.0:1234", false},
    {"dvd://1", false},
    {"ffmpeg://concat:/a|/b", false},
    {"appending:///tmp/x", false},
    {"-", false},                                   // the program's standard input
    {"file://-", false},
    {"file://%2D", false},
    {"http://server/a?t=Tk7+9f\r\n3c/2a1e5b", false},    // no address holds a line break
    {"https://server/a\nb", false},
    {"/home/user/a\rb.mkv", false},
  };
  // clang-format on
  for (const Row& row : rows)
  {
    // Each address is tried in all three places, because every place must apply the same rule.
    for (const char* kind : kAddressKinds)
    {
      SCOPED_TRACE(std::string(kind) + " " + row.address);
      FakeEngine engine(false);
      // The store is primed beforehand so that a refused queue can be seen to leave it untouched.
      LicenseUrlStore::instance().setUrl("https://previous/");
      const QVariantMap media = mediaWithAddress(kind, QString::fromLatin1(row.address));
      QSignalSpy queued(&engine, &Engine::onQueued);
      const int code = engine.queue(media).value("errorCode").toInt();
      // onQueued fires even for a refused queue; only the chain is withheld.
      EXPECT_EQ(queued.count(), 1);
      expectQueueOutcome(engine, media, code, row.allowed);
      if (!row.allowed)
      {
        EXPECT_EQ(LicenseUrlStore::instance().url(), QString("https://previous/"));
      }
    }
  }
  // libmpv reads the text up to a NUL: what follows is not what was checked.
  FakeEngine engine(false);
  // A NUL splits the text. The check must refuse the whole string, because libmpv would read only
  // the part before the NUL.
  EXPECT_EQ(engine.queue({{"url", QString("http://server/x") + QChar(0) + "av://lavfi:anullsrc"}}).value("errorCode"),
            1002);
  EXPECT_TRUE(engine.calls.empty());
  // Clears the store so that later tests start without a licence address.
  LicenseUrlStore::instance().setUrl(QString());
}

// A local item, subtitle or licence is a regular file once its links are followed, and none of
// the program's descriptors, memory or environment, nor a device: each refusal answers 1002 with
// the address Warning. A name with nothing behind it is left to libmpv's open.
TEST(Engine, QueueTakesOnlyRegularFilesOutsideProcAndDev)
{
  // The fixtures cover each kind of local name the rule must judge: a regular file, links to it
  // and to /dev and /proc, a dangling link, a FIFO, a directory, a pipe and an open descriptor.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = dir.filePath("item.mkv");
  ASSERT_TRUE(writeTestFile(good, "media"));
  ASSERT_TRUE(QFile::link(good, dir.filePath("to-item.mkv")));
  ASSERT_TRUE(QFile::link("/dev/null", dir.filePath("to-null.mkv")));
  ASSERT_TRUE(QFile::link("/proc/self/environ", dir.filePath("to-environ.mkv")));
  ASSERT_TRUE(QFile::link("/proc/self", dir.filePath("self")));
  ASSERT_TRUE(QFile::link(dir.filePath("gone.mkv"), dir.filePath("dangling.mkv")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.mkv")).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mkv"));
  // The read end of the pipe is later named through both /proc/self/fd and /dev/fd; both names
  // must be refused.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const QString pipeRead = QString::number(pipeFds[0]);
  // Keeping the good file open gives a regular file a live descriptor, to show that a name through
  // /proc is refused even when it leads to a regular file.
  QFile open(good);
  ASSERT_TRUE(open.open(QIODevice::ReadOnly));

  struct Row
  {
    QString address;
    bool allowed;
  };
  const Row rows[] = {
    {good, true},
    {dir.filePath("to-item.mkv"), true},
    {QUrl::fromLocalFile(good).toString(), true},
    {QUrl::fromLocalFile(dir.filePath("to-item.mkv")).toString(), true},
    {dir.filePath("missing.mkv"), true},  // libmpv reports the failed open
    {"/proc/self/fd/" + pipeRead, false},
    {"/dev/fd/" + pipeRead, false},
    {"/proc/self/fd/" + QString::number(open.handle()), false},  // a regular file, named through /proc
    {"/proc/self/fd/987654", false},                             // not open now
    {"/dev/stdin", false},
    {"/proc/self/environ", false},
    {"/proc/self/mem", false},
    {"/dev/null", false},
    {"/dev/shm", false},
    {dir.filePath("to-null.mkv"), false},
    {dir.filePath("to-environ.mkv"), false},
    {dir.filePath("self/environ"), false},
    {dir.filePath("self/fd/987654"), false},
    {dir.filePath("dangling.mkv"), false},
    {dir.filePath("fifo.mkv"), false},
    {dir.filePath("folder.mkv"), false},
    {dir.path(), false},
    {"file:///proc/self/fd/" + pipeRead, false},
    {"file:///dev/fd/" + pipeRead, false},
    {"file:///dev/stdin", false},
    {"file:///proc/self/environ", false},
    {"file:///proc/self/mem", false},
    {"file://%2Fproc%2Fself%2Fenviron", false},
    {QUrl::fromLocalFile(dir.filePath("to-null.mkv")).toString(), false},
    {QUrl::fromLocalFile(dir.filePath("fifo.mkv")).toString(), false},
    {QUrl::fromLocalFile(dir.filePath("folder.mkv")).toString(), false},
  };
  for (const Row& row : rows)
  {
    for (const char* kind : kAddressKinds)
    {
      SCOPED_TRACE(std::string(kind) + " " + row.address.toStdString());
      // The log is cleared for each try, so seen() reports only the warning from this queue.
      TestLog::instance().forget();
      FakeEngine engine(false);
      const QVariantMap media = mediaWithAddress(kind, row.address);
      const int code = engine.queue(media).value("errorCode").toInt();
      // For example, the kind "licence" with /dev/null expects: Refused the licence address
      // "/dev/null".
      const QString warning = QStringLiteral("Refused the %1 address \"%2\"").arg(kind, row.address);
      EXPECT_EQ(TestLog::instance().seen(warning), !row.allowed);
      expectQueueOutcome(engine, media, code, row.allowed);
    }
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  LicenseUrlStore::instance().setUrl(QString());
}

// The seconds are truncated toward zero (12.7 gives 12, -5.5 gives -5). After truncation they must
// fit an int. 2147483647.9 gives INT_MAX and is accepted, while 2147483648.0, infinities and NaN
// are refused with 1002 before the load runs.
TEST(Engine, QueueRefusesStartPositionsNoIntHolds)
{
  struct Row
  {
    double seconds;
    const char* start;  // the setting applied, or null when refused
  };
  const Row rows[] = {
    {12.7, "setting 3=12"},
    {-5.5, "setting 3=-5"},
    {2147483647.9, "setting 3=2147483647"},
    {-2147483648.9, "setting 3=-2147483648"},
    {2147483648.0, nullptr},
    {-2147483649.0, nullptr},
    {1e300, nullptr},
    {-1e300, nullptr},
    {std::numeric_limits<double>::infinity(), nullptr},
    {-std::numeric_limits<double>::infinity(), nullptr},
    {std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.seconds);
    FakeEngine engine(false);
    const QVariantMap answer = engine.queue({{"url", "http://server/item.mkv"}, {"startPositionSeconds", row.seconds}});
    if (!row.start)
    {
      EXPECT_EQ(answer.value("errorCode").toInt(), 1002);
      EXPECT_TRUE(engine.calls.empty());
      continue;
    }
    EXPECT_EQ(answer.value("errorCode").toInt(), 0);
    // The load comes first, so the start-position setting is always the second call.
    ASSERT_GE(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1], QString::fromLatin1(row.start));
  }
}

// Names are visited in the map's sorted key order. A name with a setting id goes to applySetting
// (playbackRate as 2, volume as 4), and any other name goes to setSettingByName. All of them run
// on the engine thread.
TEST(Engine, SetSendsNamesToIdsOrNamedSettingsOnTheEngineThread)
{
  Host host;
  FakeEngine engine(true);
  engine.setHost(&host);
  engine.failing = "setting 2";
  const QVariantMap answer =
    engine.set({{"volume", 0.5}, {"playbackRate", 2.0}, {"audioDelay", 40}, {"noSuchSetting", 1}});
  // The immediate answer carries errorCode 3. The result for each name arrives only in the
  // deferred reply.
  EXPECT_EQ(answer.value("errorCode").toInt(), 3);
  ASSERT_TRUE(waitForReplies(host, 1));
  // Each name answers on its own line. playbackRate's setting 2 is made to fail, giving 54;
  // noSuchSetting gives 51; audioDelay and volume succeed. The reply as a whole still has
  // errorCode 0.
  EXPECT_EQ(json(host.replies[0].second),
            R"({"errorCode":0,"result":{"audioDelay":{"errorCode":0,"result":null},)"
            R"("noSuchSetting":{"errorCode":51,"result":null},"playbackRate":{"errorCode":54,"result":null},)"
            R"("volume":{"errorCode":0,"result":null}}})");
  const QStringList expected{"named audioDelay=40", "named noSuchSetting=1", "setting 2=2", "setting 4=0.5"};
  EXPECT_EQ(QStringList(engine.calls.begin(), engine.calls.end()), expected);
  for (QThread* thread : engine.threads)
    EXPECT_EQ(thread, engine.engineThread());
}

// A map past the bound on a set: one refusal at once, before anything is dispatched or any reply
// is built. Below it, a name that is no setting answers 51 beside the settings that are applied.
TEST(Engine, SetRefusesAMapPastTheBoundAndAnswersUnknownNamesBesideKnownOnes)
{
  Host host;
  FakeEngine engine(true);
  engine.setHost(&host);
  QVariantMap many;
  // Builds kMaxSetEntries plus one entries, one past the bound.
  for (int i = 0; i <= SimpleConnector::kMaxSetEntries; ++i)
    many.insert(QStringLiteral("key%1").arg(i), i);
  // The refused set must take no index: the next accepted set is expected to claim before + 1.
  const int before = takeDeferredIndex();
  EXPECT_EQ(json(engine.set(many)), R"({"errorCode":51,"result":null})");
  // Nine names for eight settings: one of them is none.
  QVariantMap nine;
  // One entry for each known setting name, so that the known settings are applied beside the
  // unknown one.
  for (const auto& [name, id] : Engine::engineSettingIds())
    nine.insert(name, 1);
  nine.insert("oneMore", 1);
  EXPECT_EQ(json(engine.set(nine)), json(makeDeferredResponse(before + 1)));
  ASSERT_TRUE(waitForReplies(host, 1));
  const QVariantMap result = host.replies[0].second.value("result").toMap();
  EXPECT_EQ(result.size(), 9);
  EXPECT_EQ(result.value("oneMore"), (QVariantMap{{"errorCode", 51}, {"result", QVariant()}}));
  ASSERT_EQ(engine.calls.size(), 9u);  // the eight settings and the look-up of the unknown name
  // The unknown name is looked up exactly once.
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), QString("named oneMore=1")), 1);
}

// Teardown is deferred even with no engine thread and even when its promise has already settled. A
// resolve with true or false answers 0; a rejection answers 1009.
TEST(Engine, TeardownIsAlwaysDeferredAndAnswersAfterItsReply)
{
  struct Row
  {
    const char* name;
    std::function<void(Promise<bool>&)> settle;
    int code;
  };
  const Row rows[] = {
    {"restored", [](Promise<bool>& p) { p.resolve(true); }, 0},
    {"nothing to restore", [](Promise<bool>& p) { p.resolve(false); }, 0},
    {"restore failed", [](Promise<bool>& p) { p.reject(std::make_exception_ptr(std::runtime_error("no display"))); },
     1009},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    Host host;
    FakeEngine engine(false);  // no engine thread: still deferred
    engine.setHost(&host);
    engine.teardownPromise = Promise<bool>::Create();
    row.settle(*engine.teardownPromise);  // settled before the call: the value must still wait
    const int before = takeDeferredIndex();
    EXPECT_EQ(json(engine.teardown()), json(makeDeferredResponse(before + 1)));
    // The reply never arrives during the call, only after the index has been handed out.
    EXPECT_TRUE(host.replies.empty());
    ASSERT_TRUE(waitForReplies(host, 1));
    EXPECT_EQ(host.replies[0].first, before + 1);
    EXPECT_EQ(host.replies[0].second.value("errorCode").toInt(), row.code);
  }
}

// Against a 1280x720 window, sizes and gutters above the window clamp to it, and -1 passes through
// as is. Other negative sizes or gutters are refused with 2 and nothing is placed. For example,
// 2147483647x-1 with gutters of 100000 is placed as 1280x-1 1280,720.
TEST(Engine, ShrinkToClampsSizesToTheWindowAndRefusesNegativeOnes)
{
  struct Row
  {
    int width, height, gutterX, gutterY;
    int code;
    const char* placement;  // null: nothing placed
  };
  // clang-format off
  const Row rows[] = {
    {480, 270, 24, 24, 0, "bottom-right 480x270 24,24 1"},
    {-1, -1, 24, 24, 0, "bottom-right -1x-1 24,24 1"},
    {1280, 720, 0, 0, 0, "bottom-right 1280x720 0,0 1"},
    {8192, 8192, 0, 0, 0, "bottom-right 1280x720 0,0 1"},
    {16384, 16384, 0, 0, 0, "bottom-right 1280x720 0,0 1"},
    {2147483647, -1, 100000, 100000, 0, "bottom-right 1280x-1 1280,720 1"},
    {0, 0, 0, 0, 0, "bottom-right 0x0 0,0 1"},
    {-2, 270, 0, 0, 2, nullptr},
    {480, -16384, 0, 0, 2, nullptr},
    {-2147483647 - 1, -1, 0, 0, 2, nullptr},
    {-1, -1, -100000, 0, 2, nullptr},                 // would make the filled video wider than the window
    {-1, -1, 0, -1, 2, nullptr},
  };
  // clang-format on
  for (const Row& row : rows)
  {
    SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height << " " << row.gutterX << "," << row.gutterY);
    Host host;
    host.window = QSizeF(1280, 720);
    FakeEngine engine(false);
    engine.setHost(&host);
    // A first placement that is not full size means a refused call must leave isFullSize false.
    engine.shrinkTo("top-left", 100, 100, 0, 0, false);
    // Drops the setup placement, so that only the tested call is compared.
    host.placements.clear();
    const QVariantMap answer =
      engine.shrinkTo("bottom-right", row.width, row.height, row.gutterX, row.gutterY, true).toMap();
    EXPECT_EQ(json(answer), json(QVariantMap{{"errorCode", row.code}, {"result", QVariant()}}));
    if (row.placement)
      EXPECT_EQ(host.placements, std::vector<QString>{row.placement});
    else
      EXPECT_TRUE(host.placements.empty());
    // A refused call leaves the video, and the flag, as they were.
    EXPECT_EQ(engine.isFullSize(), row.code == 0 && row.width == -1 && row.height == -1);
  }
}

// The Host here has no window size, so nothing is clamped: -1x720 passes through, and only -1 on
// both sides counts as full size.
TEST(Engine, ShrinkToPlacesTheVideoAndKeepsTheFullSizeFlag)
{
  Host host;
  FakeEngine engine(true);
  engine.setHost(&host);
  EXPECT_TRUE(engine.isFullSize());
  EXPECT_EQ(json(engine.shrinkTo("bottom-right", -1, 720, 10, 20, true).toMap()), R"({"errorCode":0,"result":null})");
  EXPECT_FALSE(engine.isFullSize());
  engine.shrinkTo("top-left", -1, -1, 0, 0, false);
  EXPECT_TRUE(engine.isFullSize());
  EXPECT_EQ(host.placements, (std::vector<QString>{"bottom-right -1x720 10,20 1", "top-left -1x-1 0,0 0"}));
}

TEST(Engine, StateTextsAndResumeRelay)
{
  FakeEngine engine(false);
  // The texts come from the state value alone; the engine's own state plays no part.
  EXPECT_EQ(engine.GetPlaybackStateAsString(PlaybackState::Stopped), "Stopped");
  EXPECT_EQ(engine.GetPlaybackStateAsString(PlaybackState::Playing), "Playing");
  // PlaybackState(7) reads as "Paused".
  EXPECT_EQ(engine.GetPlaybackStateAsString(PlaybackState(7)), "Paused");
  // The type is registered with Qt's meta-type system, which a queued signal needs in order to
  // carry it.
  EXPECT_NE(QMetaType::type("PlaybackState"), int(QMetaType::UnknownType));

  QSignalSpy playing(&engine, &Engine::onPlaying);
  // Engine relays onResumed as one onPlaying.
  Q_EMIT engine.onResumed();
  EXPECT_EQ(playing.count(), 1);
}
