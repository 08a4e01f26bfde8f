#pragma once
// Clips for the player tests, made once per test binary with FFmpeg's lavfi sources in a
// temporary folder, and the user-data folder libmpv reads its mpv.conf from (no video output, no
// audio device; the folder and the installed resources are named before main). Also the fixture
// of the tests that drive one engine over real libmpv.

#include "player/MPVEngine.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"
#include "unit/player/test_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <map>
#include <memory>

inline const EnvironmentFolder playerUserData("DORV_USERDATA_DIR");
inline const EnvironmentValue playerResources("DORV_RESOURCE_PATH", qgetenv("DORV_SOURCE_DIR") + "/resources");

class PlayerClips
{
public:
  static PlayerClips& instance()
  {
    static PlayerClips* clips = new PlayerClips;
    return *clips;
  }

  bool ok() const { return m_ok; }
  // One second of 320x240 video at 30 frames/s with a sine tone and an internal subtitle track.
  QString clip() const { return m_dir.filePath("clip.mkv"); }
  // One second of the tone alone.
  QString audioOnlyClip() const { return m_dir.filePath("tone.mka"); }
  // An external subtitle file for it.
  QString subtitle() const { return m_dir.filePath("external.srt"); }
  QString userData() const { return playerUserData.path(); }

private:
  PlayerClips()
  {
    writeTestFile(QDir(userData()).filePath("mpv.conf"), "vo=null\nao=null\n");
    writeTestFile(m_dir.filePath("internal.srt"), "1\n00:00:00,000 --> 00:00:00,900\ninside\n");
    writeTestFile(subtitle(), "1\n00:00:00,000 --> 00:00:00,900\noutside\n");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x240:rate=30:duration=1",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=1",
                            "-i",
                            m_dir.filePath("internal.srt"),
                            "-map",
                            "0",
                            "-map",
                            "1",
                            "-map",
                            "2",
                            "-c:v",
                            "mpeg4",
                            "-c:a",
                            "pcm_s16le",
                            "-c:s",
                            "srt",
                            clip()});
    m_ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 && QFile::exists(clip());
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                            "pcm_s16le", audioOnlyClip()});
    m_ok = m_ok && ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
  }

  QTemporaryDir m_dir;
  bool m_ok = false;
};

// On a busy machine (and under the sanitizers) libmpv may write its verbose lines faster than the
// engine thread takes them; it then says at Error that it skipped some. Every test that runs an
// engine allows that line.
inline void allowLibmpvLogOverflow()
{
  TestLog::expectError("log message buffer overflow");
}

// A host that keeps the deferred replies by index and places no video.
struct RecordingEngineHost : EngineHost
{
  void positionVideo(const QString&, double, double, double, double, bool) override {}
  void deferredReturnValueAvailable(int index, const QVariantMap& value) override { replies[index] = value; }
  std::map<int, QVariantMap> replies;
};

// A fresh engine reports Stopped once libmpv has started; under load that report can come after a
// test has begun listening, where it would pass for the end of the test's item. Waits for it.
// (Should it have come before the connection, the bounded wait just runs out.)
inline void waitForStartupStop(Engine& engine)
{
  QObject startup;
  bool startupStopped = false;
  QObject::connect(&engine, &Engine::onStopped, &startup, [&] { startupStopped = true; });
  (void)QTest::qWaitFor([&] { return startupStopped; }, 30000);
}

// One engine on the recording host, past its start; skipped where the clips cannot be made.
class MPVEngineFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance();
    if (!PlayerClips::instance().ok())
      GTEST_SKIP() << "ffmpeg could not make the test clips";
    allowLibmpvLogOverflow();
    engine = std::make_unique<MPVEngine>();
    waitForStartupStop(*engine);
    engine->setHost(&host);
  }

  // The deferred reply of a call, once it has arrived.
  QVariantMap replyOf(const QVariant& answer)
  {
    const int index = answer.toMap().value("result").toMap().value("deferred").toMap().value("index").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.replies.count(index) > 0; }, 10000)) << "no reply " << index;
    return host.replies[index];
  }

  RecordingEngineHost host;
  std::unique_ptr<MPVEngine> engine;
};
