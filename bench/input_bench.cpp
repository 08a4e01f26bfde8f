// A key press through the program's input path (event filter on a window, input manager with the
// installed maps, input bridge object) until the page's onKeyReceived handler answers, against a
// bare web-channel signal carrying the same list to the same page. Both are timed from here, in
// batches of sequential round trips, and the ratio is printed at the end. Also: a map lookup of a
// key code seen for the first time after a load, against the same lookup answered from the cache,
// a first lookup through the most costly maps a user can load, the load of the costliest maps the
// budget accepts against a load of 1024 ordinary patterns, and the substitution of a pattern's
// captures into an action in one pass against the rounds of in-place replacing it replaced.
//
// Runs a real web engine page without a view; as root, Chromium needs --no-sandbox
// (QTWEBENGINE_CHROMIUM_FLAGS), which the bench sets when it is missing. The installed maps are
// read from the source tree's resources/.

#include "bench/WebEngineBench.h"
#include "bridge/InputConnector.h"
#include "input/EventFilter.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "input/MappingFile.h"

#include "core/Log.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWindow>

#include <cstdio>
#include <string>
#include <vector>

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
  // userData: the folder main named in the environment before the first thread.
  explicit Rig(const QTemporaryDir& userDataFolder) : userData(userDataFolder), connector(&manager)
  {
    // The log as the program writes it, into a folder of its own.
    Logger::instance().initialize("input-bench");
    QSignalSpy loaded(&manager.mapping(), &InputMapping::mappingChanged);
    manager.initialize();
    if (!loaded.wait(30000))
      std::fprintf(stderr, "The input maps did not load.\n");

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

  const QTemporaryDir& userData;
  InputManager manager;
  InputConnector connector;
  BareObject bare;
  Reporter reporter;
  QWindow window;
  QWebChannel channel;
  ConsolePage page;
};

Rig* rig = nullptr;
bool runFailed = false;  // a run that failed: no ratio of it, and the bench exits non-zero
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
      runFailed = true;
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

// Loads the maps and waits until they are in effect; false when they never were.
bool load(InputMapping& mapping)
{
  QSignalSpy loaded(&mapping, &InputMapping::mappingChanged);
  mapping.loadMappings();
  return loaded.wait(30000);
}

void BM_MapToActionFirst(benchmark::State& state)
{
  InputMapping mapping;
  for (auto _ : state)
  {
    state.PauseTiming();
    if (!load(mapping))
    {
      runFailed = true;
      state.SkipWithError("the maps did not load");
      return;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down")));
  }
}
void BM_MapToActionCached(benchmark::State& state)
{
  InputMapping mapping;
  if (!load(mapping))
  {
    runFailed = true;
    state.SkipWithError("the maps did not load");
    return;
  }
  mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down"));
  for (auto _ : state)
    benchmark::DoNotOptimize(mapping.mapToAction(QStringLiteral("Keyboard"), QStringLiteral("Down")));
}
BENCHMARK(BM_MapToActionFirst)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_MapToActionCached)->Unit(benchmark::kNanosecond);

// A user's maps at their worst, all applying to the keyboard: sixty patterns over their cost (the
// map is refused at load), and the rest of the pattern budget filled with the slowest patterns
// that pass it, each backtracking to its match limit on a text of a's. Each press is a key code
// seen for the first time, so every pattern runs. The maps go into the user's folder of the rig
// (the environment is not written while the web engine's threads run) and are removed after.
void BM_MapToActionHostileMaps(benchmark::State& state)
{
  QDir userMaps(rig->userData.filePath("inputmaps"));
  QDir().mkpath(userMaps.path());
  QByteArray sixty = "{name: \"sixty\", idmatcher: \".*\", mapping: {";
  for (int i = 0; i < 60; ++i)
    sixty += "\"((.?){125}){125}" + QByteArray::number(i) + "\": \"s\",";
  QByteArray slow = "{name: \"slow\", idmatcher: \"(.*a){20}|Keyboard\", mapping: {";
  for (int i = 0; i < 900; ++i)
    slow += "\"(.*a){20}|x" + QByteArray::number(i) + "\": \"s\",";
  for (const auto& [name, text] : {std::pair{"sixty.json", sixty + "}}"}, std::pair{"slow.json", slow + "}}"}})
  {
    QFile file(userMaps.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text);
  }
  InputMapping mapping;
  const bool loaded = load(mapping);
  userMaps.removeRecursively();
  if (!loaded)
  {
    runFailed = true;
    state.SkipWithError("the maps did not load");
    return;
  }

  int press = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(mapping.mapToAction(QStringLiteral("Keyboard"), QString(40 + press++, QLatin1Char('a'))));
}
BENCHMARK(BM_MapToActionHostileMaps)->Unit(benchmark::kMillisecond)->Iterations(50);

// The user's maps of the costliest load the budget accepts: maps of a pattern of the most costly
// shape there is, with a suffix, each up to its own budget, until the load's is spent (less what
// the installed maps take). Each map's "K" maps to "k".
std::vector<QByteArray> costliestMaps()
{
  const std::string shape = "(?=.*a){250}";
  CachedRegexMatcher one(true);
  one.add(shape + "0", std::make_shared<SingleAction>("k"));
  const size_t patternBytes = one.compiledBytes();
  const size_t installedBytes = 128 * 1024;
  std::vector<QByteArray> maps;
  size_t total = installedBytes;
  for (int m = 0; total + patternBytes * 2 <= InputMapping::maxLoadCost; ++m)
  {
    // Each map its own idmatcher, which all match "Costly".
    const QByteArray name = "m" + QByteArray::number(m);
    QByteArray text = "{name: \"" + name + "\", idmatcher: \"Costly|" + name + "\", mapping: {K: \"k\",";
    size_t bytes = 1024;  // the idmatcher and "K"
    for (int i = 0;
         bytes + patternBytes <= InputMapping::maxMapCost && total + bytes + patternBytes <= InputMapping::maxLoadCost;
         ++i)
    {
      text += QByteArray("\"") + shape.c_str() + QByteArray::number(i) + "\": \"k\",";
      bytes += patternBytes;
    }
    total += bytes;
    maps.push_back(text + "}}");
  }
  return maps;
}

// One user map that brings all maps to 1024 ordinary key patterns.
std::vector<QByteArray> ordinaryMaps(size_t installedPatterns)
{
  QByteArray text = "{name: \"ordinary\", idmatcher: \"Costly|ordinary\", mapping: {K: \"k\",";
  for (size_t i = installedPatterns + 2; i < InputMapping::maxPatterns; ++i)
    text += "KEY_" + QByteArray::number(qulonglong(i)) + ": \"k\",";
  return {text + "}}"};
}

// The milliseconds from asking for the load of the installed maps and `maps` to their taking effect,
// or a negative value when they did not, or not all of them.
double timedLoad(const std::vector<QByteArray>& maps)
{
  QDir userMaps(rig->userData.filePath("inputmaps"));
  userMaps.removeRecursively();
  QDir().mkpath(userMaps.path());
  for (size_t m = 0; m < maps.size(); ++m)
  {
    QFile file(userMaps.filePath(QStringLiteral("m%1.json").arg(m)));
    if (!file.open(QIODevice::WriteOnly) || file.write(maps[m]) != maps[m].size())
      return -1;
  }
  InputMapping mapping;
  QSignalSpy loaded(&mapping, &InputMapping::mappingChanged);
  QElapsedTimer clock;
  clock.start();
  mapping.loadMappings();
  const bool ok = loaded.wait(30000);
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  userMaps.removeRecursively();
  if (!ok || mapping.mapToAction(QStringLiteral("Costly"), QStringLiteral("K")).size() != maps.size())
    return -1;
  return ms;
}

double costliestLoadMs = -1;
double ordinaryLoadMs = -1;

// Both loads in turn in each round, so that a change in the machine's load meets both alike.
void BM_CostliestLoadAgainstOrdinaryPatterns(benchmark::State& state)
{
  const std::vector<QByteArray> costliest = costliestMaps();
  size_t installedPatterns = 0;
  // The installed maps' patterns, counted as a load does: every idmatcher and key pattern.
  const QDir installedMaps(QStringLiteral(DORV_SOURCE_DIR "/resources/inputmaps"));
  for (const QString& name : installedMaps.entryList({QStringLiteral("*.json")}, QDir::Files))
  {
    MappingFile file;
    if (!json5::from_file(QFile::encodeName(installedMaps.filePath(name)).toStdString(), file))
      installedPatterns += 1 + file.mapping.size();
  }
  const std::vector<QByteArray> ordinary = ordinaryMaps(installedPatterns);
  double costliestMs = 0;
  double ordinaryMs = 0;
  int rounds = 0;
  for (auto _ : state)
  {
    const double costly = timedLoad(costliest);
    const double plain = timedLoad(ordinary);
    if (costly < 0 || plain < 0)
    {
      runFailed = true;
      state.SkipWithError("the maps did not load, or not all of them");
      return;
    }
    state.SetIterationTime(costly / 1000.0);
    costliestMs += costly;
    ordinaryMs += plain;
    ++rounds;
  }
  if (rounds == 0)
    return;
  costliestLoadMs = costliestMs / rounds;
  ordinaryLoadMs = ordinaryMs / rounds;
  state.counters["costliest_ms"] = costliestLoadMs;
  state.counters["ordinary_ms"] = ordinaryLoadMs;
  state.counters["maps"] = double(costliest.size());
  state.counters["ratio"] = costliestLoadMs / ordinaryLoadMs;
}
BENCHMARK(BM_CostliestLoadAgainstOrdinaryPatterns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The substitution before: for each group, every "%<n>" replaced in place, moving the rest of the
// text at each one.
std::string substituteByRounds(std::string text, const std::vector<std::string>& captured)
{
  for (size_t group = 1; group <= captured.size(); ++group)
  {
    const std::string placeholder = "%" + std::to_string(group);
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
    {
      text.replace(at, placeholder.size(), captured[group - 1]);
      at += captured[group - 1].size();
    }
  }
  return text;
}

struct Substitution
{
  size_t placeholders;
  double onePassUs = -1;
  double roundsUs = -1;
};
// An action of placeholders only: the largest a map may hold (512 in 1 KiB), and one of 52 000
// (a tenth of the action that once held a press for seconds), each with a one-byte capture.
Substitution substitutions[] = {{512}, {52000}};

// Both ways in turn in each round, so that a change in the machine's load meets both alike.
void BM_SubstituteCaptures(benchmark::State& state)
{
  Substitution& figure = substitutions[state.range(0)];
  std::string action;
  for (size_t i = 0; i < figure.placeholders; ++i)
    action += "%1";
  const std::vector<std::string> captured{"x"};
  const std::string expected(figure.placeholders, 'x');
  double onePassNs = 0;
  double roundsNs = 0;
  int rounds = 0;
  for (auto _ : state)
  {
    QElapsedTimer clock;
    clock.start();
    const std::string once = CachedRegexMatcher::substituteCaptures(action, captured);
    const qint64 onePass = clock.nsecsElapsed();
    clock.restart();
    const std::string inRounds = substituteByRounds(action, captured);
    const qint64 inPlace = clock.nsecsElapsed();
    if (once != expected || inRounds != expected)
    {
      runFailed = true;
      state.SkipWithError("the substitution went wrong");
      return;
    }
    state.SetIterationTime(double(onePass) / 1e9);
    onePassNs += double(onePass);
    roundsNs += double(inPlace);
    ++rounds;
  }
  if (rounds == 0)
    return;
  figure.onePassUs = onePassNs / rounds / 1000.0;
  figure.roundsUs = roundsNs / rounds / 1000.0;
  state.counters["one_pass_us"] = figure.onePassUs;
  state.counters["rounds_us"] = figure.roundsUs;
  state.counters["ratio"] = figure.onePassUs / figure.roundsUs;
}
BENCHMARK(BM_SubstituteCaptures)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// Rounds of the large action take a second each: a few are enough.
BENCHMARK(BM_SubstituteCaptures)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread: the program's folders, then the web
  // engine's flags.
  QTemporaryDir userData;
  qputenv("DORV_LOG_DIR", userData.filePath("logs").toUtf8());
  qputenv("DORV_USERDATA_DIR", userData.path().toUtf8());
  qputenv("DORV_RESOURCE_PATH", QByteArray(DORV_SOURCE_DIR "/resources"));
  prepareWebEngineForBench();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  Rig bench(userData);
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
  if (costliestLoadMs > 0 && ordinaryLoadMs > 0)
    std::printf("costliest accepted load: %.3f ms, 1024 ordinary patterns: %.3f ms, ratio %.3f\n", costliestLoadMs,
                ordinaryLoadMs, costliestLoadMs / ordinaryLoadMs);
  for (const Substitution& figure : substitutions)
    if (figure.onePassUs > 0 && figure.roundsUs > 0)
      std::printf("captures into %zu placeholders: one pass %.3f us, in-place rounds %.3f us, ratio %.4f\n",
                  figure.placeholders, figure.onePassUs, figure.roundsUs, figure.onePassUs / figure.roundsUs);
  return runFailed ? 1 : 0;
}

#include "input_bench.moc"
