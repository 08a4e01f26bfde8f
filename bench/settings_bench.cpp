// Reads from the settings cache while another thread writes, beside the plainest cache there is:
// a QHash behind a QMutex with the same writer. Prints the ratio of the two at the end.

#include "core/Settings.h"

#include "bench/TimesReporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace
{
// All 200 keys are filled before timing, and the writer cycles through them with n % kKeys, so the
// read key web/k100 is rewritten once every 200 writes.
constexpr int kKeys = 200;
const QString kReadKey = QStringLiteral("web/k100");

QString keyOf(int i)
{
  return QStringLiteral("web/k%1").arg(i);
}

// Calls write(n) about every 20 microseconds on a thread of its own until destroyed.
class Writer
{
public:
  // The thread starts in the initialiser list, so m_stop must stay declared above m_thread:
  // members are built in declaration order, and the loop reads m_stop at once.
  explicit Writer(std::function<void(int)> write)
    : m_thread([this, write = std::move(write)] {
        for (int n = 0; !m_stop.load(std::memory_order_relaxed); ++n)
        {
          write(n);
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      })
  {
  }
  ~Writer()
  {
    // The flag is only polled between writes, so one more write may finish before join returns.
    m_stop = true;
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void BM_SettingsGet(benchmark::State& state)
{
  QTemporaryDir dir;
  Settings settings(QStringList{QStringLiteral("bench")},
                    std::make_shared<QSettings>(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat));
  for (int i = 0; i < kKeys; ++i)
    settings.set(keyOf(i), QStringLiteral("value %1").arg(i));
  {
    // The writer lives only in this block, so it is joined before settings and dir are destroyed
    // and never writes to a dead cache.
    Writer writer([&](int n) { settings.set(keyOf(n % kKeys), QStringLiteral("value %1").arg(n)); });
    for (auto _ : state)
      benchmark::DoNotOptimize(settings.get(kReadKey));
  }
}
BENCHMARK(BM_SettingsGet);

void BM_MutexHashLookup(benchmark::State& state)
{
  QMutex mutex;
  QHash<QString, QVariant> cache;
  for (int i = 0; i < kKeys; ++i)
    cache.insert(keyOf(i), QStringLiteral("value %1").arg(i));
  auto lookup = [&] {
    // The reader takes the same mutex as the writer, so every read can wait behind a write, as the
    // settings cache may.
    QMutexLocker lock(&mutex);
    return cache.value(kReadKey);
  };
  {
    Writer writer([&](int n) {
      QMutexLocker lock(&mutex);
      cache.insert(keyOf(n % kKeys), QStringLiteral("value %1").arg(n));
    });
    for (auto _ : state)
      benchmark::DoNotOptimize(lookup());
  }
}
BENCHMARK(BM_MutexHashLookup);

}  // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto settings = reporter.nanoseconds.find("BM_SettingsGet");
  const auto baseline = reporter.nanoseconds.find("BM_MutexHashLookup");
  // The ratio is printed only when both benchmarks ran and the baseline is above zero; for 120 ns
  // against 40 ns it prints 3.00x.
  if (settings != reporter.nanoseconds.end() && baseline != reporter.nanoseconds.end() && baseline->second > 0)
    std::printf("Settings::get / mutex-guarded QHash lookup: %.2fx\n", settings->second / baseline->second);
  benchmark::Shutdown();
  return 0;
}
