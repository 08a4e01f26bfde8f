// A key press through the program's input path (event filter on a window, input manager with the
// installed maps, input bridge object) until the page's onKeyReceived handler answers, against a
// bare web-channel signal carrying the same list to the same page. Both are timed from here, in
// batches of sequential round trips, and the ratio is printed at the end. Also: a map lookup of a
// key code seen for the first time after a load, against the same lookup answered from the cache,
// and a first lookup through the most costly maps a user can load.
//
// Runs a real web engine page without a view; as root, Chromium needs --no-sandbox
// (QTWEBENGINE_CHROMIUM_FLAGS), which the bench sets when it is missing. The installed maps are
// read from the source tree's resources/.

#include "bench/WebEngineBench.h"
#include "bridge/InputConnector.h"
#include "input/EventFilter.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"

#include "core/Log.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWindow>

#include <cstdio>
#include <string>

#ifndef DORV_SOURCE_DIR
#error "DORV_SOURCE_DIR must name the source tree"
#endif

namespace
{
constexpr int kBatch = 50;

class BareObject : public QObject
{
  Q_OBJECT
Q_SIGNALS:
  void onKeyReceived(const QStringList& keys);
};

class Reporter : public QObject
{
  Q_OBJECT
public:
  int acks = 0;
  bool ready = false;
Q_SIGNALS:
  void reported();
public Q_SLOTS:
  void setReady()
  {
    ready = true;
    Q_EMIT reported();
  }
  void ack(const QStringList& keys)
  {
    if (keys == QStringList{QStringLiteral("down")})
      ++acks;
    Q_EMIT reported();
  }
};

const char* const kPage = R"(<!doctype html><html><body><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  const o = channel.objects;
  o.input.onKeyReceived.connect((keys) => o.reporter.ack(keys));
  o.bare.onKeyReceived.connect((keys) => o.reporter.ack(keys));
  o.reporter.setReady();
});
</script></body></html>)";

struct Rig
{
  Rig() : connector(&manager)
  {
    // The log as the program writes it, into a folder of its own.
    qputenv("DORV_LOG_DIR", userData.filePath("logs").toUtf8());
    Logger::instance().initialize("input-bench");
    qputenv("DORV_USERDATA_DIR", userData.path().toUtf8());
    qputenv("DORV_RESOURCE_PATH", QByteArray(DORV_SOURCE_DIR "/resources"));
    manager.initialize();

    window.resize(100, 100);
    window.installEventFilter(&EventFilter::instance());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
      std::fprintf(stderr, "The bench window was not exposed.\n");

    channel.registerObject(QStringLiteral("input"), &connector);
    channel.registerObject(QStringLiteral("bare"), &bare);
    channel.registerObject(QStringLiteral("reporter"), &reporter);
    loadChannelPage(page, channel, kPage);
    waitFor([this] { return reporter.ready; });
  }

  // Waits for the page's reports until `done`, for at most 30 s.
  template <typename Done>
  bool waitFor(Done done)
  {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000)
    {
      QEventLoop loop;
      QObject::connect(&reporter, &Reporter::reported, &loop, &QEventLoop::quit);
      QTimer::singleShot(30000 - int(waited.elapsed()), &loop, &QEventLoop::quit);
      loop.exec();
    }
    return done();
  }

  // kBatch sequential round trips; their total in milliseconds, or a negative value on failure.
  template <typename Send>
  double batch(Send send)
  {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kBatch; ++i)
    {
      const int before = reporter.acks;
      send();
      if (!waitFor([&] { return reporter.acks > before; }))
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
  }

  QTemporaryDir userData;
  InputManager manager;
  InputConnector connector;
  BareObject bare;
  Reporter reporter;
  QWindow window;
  QWebChannel channel;
  ConsolePage page;
};

Rig* rig = nullptr;
double keyPerCallMs = -1;
double barePerCallMs = -1;

void sendBare()
{
  Q_EMIT rig->bare.onKeyReceived({QStringLiteral("down")});
}
void pressKey()
{
  QTest::keyClick(&rig->window, Qt::Key_Down);
}

// Batches of the two kinds alternate, so that a change in the machine's load meets both alike.
void BM_KeyPressAgainstBareSignal(benchmark::State& state)
{
  double keyMs = 0;
  double bareMs = 0;
  int batches = 0;
  for (auto _ : state)
  {
    const double bare = rig->batch(sendBare);
    const double key = rig->batch(pressKey);
    if (bare < 0 || key < 0)
    {
      state.SkipWithError("the page did not answer");
      return;
    }
    state.SetIterationTime(key / 1000.0);
    bareMs += bare;
    keyMs += key;
    ++batches;
  }
  if (batches == 0)
    return;
  keyPerCallMs = keyMs / batches / kBatch;
  barePerCallMs = bareMs / batches / kBatch;
  state.counters["key_us"] = keyPerCallMs * 1000.0;
  state.counters["bare_us"] = barePerCallMs * 1000.0;
  state.counters["ratio"] = keyPerCallMs / barePerCallMs;
}
BENCHMARK(BM_KeyPressAgainstBareSignal)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

void BM_MapToActionFirst(benchmark::State& state)
{
  InputMapping mapping;
  for (auto _ : state)
  {
    state.PauseTiming();
    mapping.loadMappings();
    state.ResumeTiming();
    benchmark::DoNotOptimize(mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down")));
  }
}
void BM_MapToActionCached(benchmark::State& state)
{
  InputMapping mapping;
  mapping.loadMappings();
  mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down"));
  for (auto _ : state)
    benchmark::DoNotOptimize(mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down")));
}
BENCHMARK(BM_MapToActionFirst)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_MapToActionCached)->Unit(benchmark::kNanosecond);

// A user's maps at their worst, all applying to the keyboard: sixty patterns over their cost (the
// map is refused at load), and the rest of the pattern budget filled with the slowest patterns
// that pass it. Each press is a key code seen for the first time, so every pattern runs.
void BM_MapToActionHostileMaps(benchmark::State& state)
{
  QTemporaryDir userData;
  QDir().mkpath(userData.filePath("inputmaps"));
  QByteArray sixty = "{name: \"sixty\", idmatcher: \".*\", mapping: {";
  for (int i = 0; i < 60; ++i)
    sixty += "\"((.?){125}){125}" + QByteArray::number(i) + "\": \"s\",";
  QByteArray slow = "{name: \"slow\", idmatcher: \"(.*a){20}|Keyboard\", mapping: {";
  for (int i = 0; i < 900; ++i)
    slow += "\"(.*a){20}" + QByteArray::number(i) + "\": \"s\",";
  for (const auto& [name, text] : {std::pair{"sixty.json", sixty + "}}"}, std::pair{"slow.json", slow + "}}"}})
  {
    QFile file(userData.filePath(QStringLiteral("inputmaps/") + name));
    file.open(QIODevice::WriteOnly);
    file.write(text);
  }
  const QByteArray previous = qgetenv("DORV_USERDATA_DIR");
  qputenv("DORV_USERDATA_DIR", userData.path().toUtf8());
  InputMapping mapping;
  mapping.loadMappings();
  qputenv("DORV_USERDATA_DIR", previous);

  int press = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
      mapping.mapToAction(QStringLiteral("Keyboard"), QString(40, QLatin1Char('a')) + QString::number(press++)));
}
BENCHMARK(BM_MapToActionHostileMaps)->Unit(benchmark::kMillisecond)->Iterations(50);
}  // namespace

int main(int argc, char** argv)
{
  prepareWebEngineForBench();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  Rig bench;
  if (!bench.reporter.ready)
  {
    std::fprintf(stderr, "The bench page did not start.\n");
    return 1;
  }
  rig = &bench;
  benchmark::RunSpecifiedBenchmarks();
  if (keyPerCallMs > 0 && barePerCallMs > 0)
    std::printf("key press to the page: %.3f ms, bare signal: %.3f ms, ratio %.3f (goal: at most 1.10)\n", keyPerCallMs,
                barePerCallMs, keyPerCallMs / barePerCallMs);
  return 0;
}

#include "input_bench.moc"
