// A bridge get from the page, against a bare web-channel object in the same page that echoes its
// argument: both are timed from the page's side in batches of sequential round trips (each call
// waits for the previous answer), and the ratio of the two is printed at the end.
//
// Runs a real web engine page without a view; as root, Chromium needs --no-sandbox
// (QTWEBENGINE_CHROMIUM_FLAGS), which the bench sets when it is missing.

#include "bench/WebEngineBench.h"
#include "bridge/Connector.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace
{
constexpr int kBatch = 200;

class EchoObject : public QObject
{
  Q_OBJECT
public Q_SLOTS:
  QVariant echo(const QVariant& value) { return value; }
};

class BenchConnector : public Connector
{
  Q_OBJECT
public:
  BenchConnector()
  {
    registerReadOnlyAttribute("level", QMetaType::Int, [] { return AttributeResponse(42, ResponseCode::Success); });
  }
};

// The page reports back through this object.
class Reporter : public QObject
{
  Q_OBJECT
public:
  double lastMs = -1;
  bool ready = false;
Q_SIGNALS:
  void reported();
public Q_SLOTS:
  void setReady()
  {
    ready = true;
    Q_EMIT reported();
  }
  void batchDone(double ms)
  {
    lastMs = ms;
    Q_EMIT reported();
  }
};

const char* const kPage = R"(<!doctype html><html><body><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  const o = channel.objects;
  const calls = {
    echo: (done) => o.echo.echo("level", done),
    bridge: (done) => o.bridge.get(["level"], done),
  };
  window.runBatch = function (which, n) {
    const call = calls[which];
    const start = performance.now();
    let left = n;
    const next = () => { if (left-- === 0) { o.reporter.batchDone(performance.now() - start); return; } call(next); };
    next();
  };
  o.reporter.setReady();
});
</script></body></html>)";

struct Page
{
  Page()
  {
    channel.registerObject(QStringLiteral("echo"), &echo);
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    channel.registerObject(QStringLiteral("reporter"), &reporter);
    loadChannelPage(page, channel, kPage);
    waitForReport([this] { return reporter.ready; });
  }

  // Waits for the page's next report, for at most 30 s.
  template <typename Done>
  bool waitForReport(Done done)
  {
    QEventLoop loop;
    QObject::connect(&reporter, &Reporter::reported, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!done())
      loop.exec();
    return done();
  }

  // One batch; answers its duration in milliseconds, or a negative value when the page failed.
  double runBatch(const char* which)
  {
    reporter.lastMs = -1;
    page.runJavaScript(QStringLiteral("runBatch('%1', %2)").arg(QLatin1String(which)).arg(kBatch));
    waitForReport([this] { return reporter.lastMs >= 0; });
    return reporter.lastMs;
  }

  EchoObject echo;
  BenchConnector bridge;
  Reporter reporter;
  QWebChannel channel;
  ConsolePage page;
};

Page* page = nullptr;
std::map<std::string, double> perCallMs;

void roundTrips(benchmark::State& state, const char* which)
{
  double totalMs = 0;
  int batches = 0;
  for (auto _ : state)
  {
    const double ms = page->runBatch(which);
    if (ms < 0)
    {
      state.SkipWithError("the page did not answer");
      return;
    }
    state.SetIterationTime(ms / 1000.0);  // one iteration is one batch
    totalMs += ms;
    ++batches;
  }
  if (batches > 0)
  {
    perCallMs[which] = totalMs / batches / kBatch;
    state.counters["us_per_call"] = perCallMs[which] * 1000.0;
  }
  state.SetItemsProcessed(int64_t(batches) * kBatch);
}

void BM_BareEchoRoundTrip(benchmark::State& state)
{
  roundTrips(state, "echo");
}
void BM_BridgeGetRoundTrip(benchmark::State& state)
{
  roundTrips(state, "bridge");
}
BENCHMARK(BM_BareEchoRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BridgeGetRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}  // namespace

int main(int argc, char** argv)
{
  prepareWebEngineForBench();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  Page bench;
  if (!bench.reporter.ready)
  {
    std::fprintf(stderr, "The bench page did not start.\n");
    return 1;
  }
  page = &bench;
  benchmark::RunSpecifiedBenchmarks();
  page = nullptr;

  if (perCallMs.count("echo") && perCallMs.count("bridge") && perCallMs["echo"] > 0)
    std::printf("bridge get / bare echo round trip: %.3f ms / %.3f ms = %.2f\n", perCallMs["bridge"], perCallMs["echo"],
                perCallMs["bridge"] / perCallMs["echo"]);
  return 0;
}

#include "bridge_bench.moc"
