// Queue and play an item until the page hears a position past 40 ms, through the player object
// (deferred queue reply first, as the page waits for it, then play), against a bare libmpv core
// that loads the same clip unpaused and waits for the same position. The player runs twice: with
// the real codec manager behind its preparation (the media library has the clip's decoders, so
// nothing is fetched; a fetch that failed would stop the item and time the round out), and no
// display is switched, and without a codec side. Rounds alternate
// between the three in one process; the medians and the ratios are printed last.
#include "app/PlayerCodecs.h"
#include "codecs/CodecManager.h"
#include "core/Log.h"
#include "player/MPVEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 41;
constexpr double kPositionSeconds = 0.040;

struct Host : EngineHost
{
  void positionVideo(const QString&, double, double, double, double, bool) override {}
  void deferredReturnValueAvailable(int index, const QVariantMap&) override
  {
    if (index == waitingFor && loop)
      loop->quit();
  }
  int waitingFor = -1;
  QEventLoop* loop = nullptr;
};

// Runs the GUI thread's loop until quit or the time limit; false on time-out.
bool runLoop(QEventLoop& loop, int timeoutMs)
{
  bool timedOut = false;
  QTimer::singleShot(timeoutMs, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  loop.exec();
  return !timedOut;
}

double engineRound(MPVEngine& engine, Host& host, const QString& clip)
{
  QEventLoop loop;
  host.loop = &loop;
  bool seen = false;
  const auto connection = QObject::connect(&engine, &Engine::onPositionUpdate, &loop, [&](qulonglong ms) {
    if (ms > kPositionSeconds * 1000 && !seen)
    {
      seen = true;
      loop.quit();
    }
  });
  const auto start = Clock::now();
  const QVariantMap answer = engine.queue({{"url", clip}});
  host.waitingFor = answer.value("result").toMap().value("deferred").toMap().value("index").toInt();
  bool ok = runLoop(loop, 10000);
  host.waitingFor = -1;
  static_cast<Engine&>(engine).play();
  ok = ok && (seen || runLoop(loop, 10000));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  QObject::disconnect(connection);
  host.loop = nullptr;
  static_cast<Engine&>(engine).stop();
  return ok ? ms : -1;
}

mpv_handle* makeBareCore()
{
  mpv_handle* handle = mpv_create();
  mpv_set_option_string(handle, "vo", "null");
  mpv_set_option_string(handle, "ao", "null");
  mpv_set_option_string(handle, "config", "no");
  mpv_initialize(handle);
  mpv_observe_property(handle, 1, "playback-time", MPV_FORMAT_DOUBLE);
  return handle;
}

double bareRound(mpv_handle* handle, const QByteArray& clip)
{
  const auto start = Clock::now();
  const char* load[] = {"loadfile", clip.constData(), "replace", nullptr};
  mpv_command(handle, load);
  int no = 0;
  mpv_set_property(handle, "pause", MPV_FORMAT_FLAG, &no);
  while (true)
  {
    const mpv_event* event = mpv_wait_event(handle, 10);
    if (event->event_id == MPV_EVENT_NONE)
      return -1;
    if (event->event_id != MPV_EVENT_PROPERTY_CHANGE)
      continue;
    const auto* property = static_cast<const mpv_event_property*>(event->data);
    if (property->format == MPV_FORMAT_DOUBLE && *static_cast<const double*>(property->data) > kPositionSeconds)
      break;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const char* stop[] = {"stop", nullptr};
  mpv_command(handle, stop);
  return ms;
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir dir;
  qputenv("DORV_LOG_DIR", dir.filePath("log").toUtf8());
  qputenv("DORV_USERDATA_DIR", dir.filePath("userdata").toUtf8());
  QCoreApplication app(argc, argv);
  QDir(dir.path()).mkpath("userdata");
  {
    QFile conf(dir.filePath("userdata/mpv.conf"));
    if (conf.open(QIODevice::WriteOnly))
      conf.write("vo=null\nao=null\n");
  }
  Logger::instance().initialize("player-bench");

  const QString clip = dir.filePath("clip.mkv");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=2", "-f",
                          "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", clip});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
  {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }

  QDir(dir.path()).mkpath("userdata/Codecs");
  const QString codecsDir = dir.filePath("userdata/Codecs/");
  auto codecManager =
    std::make_shared<CodecManager>(CodecManager::Dependencies{[codecsDir] { return codecsDir; }, [] { return false; }});

  Host host;
  MPVEngine prepared(std::make_unique<PlayerCodecs>(codecManager));
  prepared.setHost(&host);
  MPVEngine plain;
  plain.setHost(&host);
  mpv_handle* bare = makeBareCore();

  std::vector<double> preparedTimes;
  std::vector<double> plainTimes;
  std::vector<double> bareTimes;
  engineRound(prepared, host, clip);  // warm all up: first opens load the decoders
  engineRound(plain, host, clip);
  bareRound(bare, clip.toUtf8());
  for (int round = 0; round < kRounds; ++round)
  {
    const double p = engineRound(prepared, host, clip);
    const double e = engineRound(plain, host, clip);
    const double b = bareRound(bare, clip.toUtf8());
    if (p < 0 || e < 0 || b < 0)
    {
      std::fprintf(stderr, "round %d timed out\n", round);
      return 1;
    }
    preparedTimes.push_back(p);
    plainTimes.push_back(e);
    bareTimes.push_back(b);
  }
  mpv_terminate_destroy(bare);

  const double preparedMedian = median(preparedTimes);
  const double plainMedian = median(plainTimes);
  const double bareMedian = median(bareTimes);
  std::printf("queue to first position past 40 ms, median of %d rounds\n", kRounds);
  std::printf("  player with preparation:    %.2f ms\n", preparedMedian);
  std::printf("  player without codec side:  %.2f ms\n", plainMedian);
  std::printf("  bare libmpv:                %.2f ms\n", bareMedian);
  std::printf("ratio prepared player / bare libmpv: %.3f\n", preparedMedian / bareMedian);
  std::printf("ratio player without codec side / bare libmpv: %.3f\n", plainMedian / bareMedian);
  Logger::instance().shutdown();
  return 0;
}
