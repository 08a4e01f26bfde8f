// The player's debug report over real libmpv (no video output, no audio device): nothing while
// idle, the sections of a playing item with its token masked, passed-through audio, the line of
// the display-synced modes, the caller's stream left as it was, and the report outliving the
// engine. Also the grouped numbers and the player component's unload.

#include "player/MPVEngine.h"
#include "player/Player.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"
#include "unit/player/queued_recorder.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

DORV_GUARD_ERROR_LINES();

namespace
{
QString reportOf(const PlayerReport& report)
{
  QString text;
  QDebug stream(&text);
  report.writeDebugInfo(stream);
  return text;
}

class MPVReportTest : public MPVEngineFixture
{
protected:
  // Queues the file and waits until libmpv has opened it (still paused, as every item starts).
  bool open(const QString& url)
  {
    replyOf(engine->queue({{"url", url}}));
    return QTest::qWaitFor([&] { return engine->getProperty("audio-out-params/format").has_value(); }, 10000);
  }

  QString report() const { return reportOf(*engine->report()); }
};

TEST(GroupedNumber, GroupsThousandsWithCommas)
{
  struct Row
  {
    const char* name;
    std::optional<QVariant> value;
    const char* text;
  };
  const Row rows[] = {
    {"no value", std::nullopt, "?"},
    {"an invalid variant", QVariant(), "?"},
    {"below a thousand", 999, "999"},
    {"seven digits", qlonglong(1234567), "1,234,567"},
    {"four and a half million as a double", 4.5e6, "4,500,000"},
    {"a negative number", -1234, "-1,234"},
    {"a fraction keeps its decimals", 1234.5, "1,234.5"},
    {"a number as text", "2500", "2,500"},
    {"text", "fast", "?"},
    {"a flag is no number", true, "?"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatGroupedNumber(row.value), row.text);
  }
}

TEST_F(MPVReportTest, AnIdlePlayerReportsNothing)
{
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->getProperty("idle-active", false).toBool(); }, 30000));
  EXPECT_EQ(report(), "");
  TestLog& log = TestLog::instance();
  log.forget();
  engine->logDebugInfo();
  ASSERT_TRUE(log.waitForLine({"Debug info:"}, 10000));
  const std::vector<TestLog::Line> lines = log.all();
  auto line = std::find_if(lines.rbegin(), lines.rend(),
                           [](const TestLog::Line& l) { return l.text.find("Debug info:") != std::string::npos; });
  ASSERT_NE(line, lines.rend());
  EXPECT_TRUE(line->text.ends_with("Debug info:")) << line->text;
  EXPECT_FALSE(log.seen("File:"));
}

TEST_F(MPVReportTest, APlayingItemIsDescribedWithItsTokenMasked)
{
  QTemporaryDir dir;
  const QString token = "abcdefghij0123456789";
  const QString clip = dir.filePath("clip X-Dorv-Token=" + token + "&part=1.mkv");
  ASSERT_TRUE(QFile::copy(PlayerClips::instance().clip(), clip));
  ASSERT_TRUE(open(clip));
  // Looping, the item is still there whenever the report is read.
  ASSERT_TRUE(engine->setProperty("loop-file", "inf"));
  QueuedRecorder playing(engine.get(), &Engine::onPlaying);
  replyOf(engine->play());
  ASSERT_TRUE(playing.waitFor(1, 30000));

  // The overlay reads the same report object. Resumed, libmpv may still wait for its first frames
  // or seek back to the start; the report is taken once it says the item plays.
  QString text;
  ASSERT_TRUE(QTest::qWaitFor(
    [&] {
      text = report();
      return text.contains("  State: playing \n");
    },
    30000))
    << text.toStdString();
  QString masked = clip;
  masked.replace(token, QString(token.size(), 'x'));
  EXPECT_TRUE(text.contains("  URL: " + masked + " \n")) << text.toStdString();
  EXPECT_FALSE(text.contains(token));
  const char* expected[] = {
    "File: \n",
    "  Container: mkv",
    "\n\nVideo: \n  Codec: ",
    "  Size: 320x240 \n",
    "  Duration: 1.00 \n",
    "  FPS (container): 30.00 \n",
    "\n\nAudio: \n",
    "  Channels: mono -> mono \n",
    "  Output driver: null \n",
    "\n\nCache: \n  Total Used (B): ",
    "  Forward Available (B): 157,286,400 \n",
    "\n\nMisc: \n  Seekable: true \n",
    "  Time: ",
  };
  for (const char* part : expected)
    EXPECT_TRUE(text.contains(part)) << part << "\nin\n" << text.toStdString();
  EXPECT_FALSE(text.contains("Mistimed frames"));
}

TEST_F(MPVReportTest, PassedThroughAudioIsNamedByItsCodec)
{
  QTemporaryDir dir;
  const QString clip = dir.filePath("eac3.mkv");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", "-c:a",
                          "eac3", clip});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  replyOf(engine->set({{"audioPassthroughCodecs", QStringList{"eac3"}}}));
  ASSERT_TRUE(open(clip));
  ASSERT_TRUE(QTest::qWaitFor([&] { return report().contains("passthrough (eac3)"); }, 10000))
    << report().toStdString();
}

TEST_F(MPVReportTest, MistimedFramesAreReportedOnlyForDisplaySyncedModes)
{
  ASSERT_TRUE(open(PlayerClips::instance().clip()));
  struct Row
  {
    const char* sync;
    bool listed;
  };
  const Row rows[] = {{"audio", false}, {"display-resample", true}, {"display-vdrop", true}, {"desync", false}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.sync);
    ASSERT_TRUE(engine->setProperty("video-sync", row.sync));
    EXPECT_EQ(report().contains("  Mistimed frames: "), row.listed);
  }
}

TEST_F(MPVReportTest, TheCallersStreamIsLeftAsItWas)
{
  ASSERT_TRUE(open(PlayerClips::instance().clip()));
  QString text;
  {
    QDebug stream(&text);
    stream << 1.23456 << QString("quoted");
    engine->writeDebugInfo(stream);
    stream << 1.23456 << QString("quoted");
  }
  EXPECT_TRUE(text.startsWith("1.23456 \"quoted\" File:")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("1.23456 \"quoted\" ")) << text.toStdString();
}

TEST_F(MPVReportTest, TheReportOutlivesTheEngine)
{
  ASSERT_TRUE(open(PlayerClips::instance().clip()));
  const std::shared_ptr<const PlayerReport> report = engine->report();
  // The audio output may be set up before the first video frame is decoded: the size is read
  // once the report has it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reportOf(*report).contains("  Size: 320x240"); }, 30000))
    << reportOf(*report).toStdString();
  TestLog& log = TestLog::instance();
  log.forget();
  engine->logDebugInfo();  // may still run on the pool while the engine goes
  engine.reset();
  EXPECT_TRUE(reportOf(*report).contains("  Size: 320x240"));
  EXPECT_TRUE(log.waitForLine({"Debug info:"}, 30000));
  // Each line of the report is a line of the log of its own.
  ASSERT_TRUE(log.waitForLine({"  Size: 320x240"}, 30000));
  for (const TestLog::Line& line : log.all())
  {
    if (line.text.find("  Size: 320x240") != std::string::npos)
    {
      EXPECT_TRUE(line.text.ends_with("  Size: 320x240 ")) << line.text;
    }
  }
}

TEST(PlayerComponent, UnloadReleasesTheEngineOnce)
{
  TestLog& log = TestLog::instance();
  allowLibmpvLogOverflow();
  Player player;
  ASSERT_NE(player.engine(), nullptr);
  log.forget();
  player.unload();
  EXPECT_EQ(player.engine(), nullptr);
  EXPECT_TRUE(log.seen("[Player] Engine has been unloaded."));
  log.forget();
  player.unload();
  EXPECT_FALSE(log.seen("has been unloaded"));
}
}  // namespace
