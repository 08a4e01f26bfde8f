// One log line with a token to mask, through the Logger, against the same text formatted with
// plain fmt and written to the same file. Both run in one process; the ratio is printed last.
#include "core/Log.h"

#include "bench/TimesReporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{
std::string g_logPath;

const QString kUrl =
  QStringLiteral("http://127.0.0.1:32700/library/sections?X-Dorv-Token=abcdefghijklmnopqrstuvwxyz0123456789&size=50");

void maskedLogLine(benchmark::State& state)
{
  int n = 0;
  for (auto _ : state)
    logInfo("[Bench] GET %s answered %d in %.1f ms", kUrl, ++n, 1.5);
}

void plainFmtLine(benchmark::State& state)
{
  const int fd = ::open(g_logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
  {
    state.SkipWithError("cannot open the log file");
    return;
  }
  int n = 0;
  for (auto _ : state)
  {
    std::string line = fmt::sprintf("[Bench] GET %s answered %d in %.1f ms", kUrl, ++n, 1.5);
    line += '\n';
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  ::close(fd);
}

BENCHMARK(maskedLogLine);
BENCHMARK(plainFmtLine);

}  // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  qputenv("DORV_LOG_DIR", dir.path().toUtf8());
  Logger::instance().initialize("bench");
  g_logPath = dir.path().toStdString() + "/bench.log";

  benchmark::Initialize(&argc, argv);
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Logger::instance().shutdown();

  const auto masked = reporter.nanoseconds.find("maskedLogLine");
  const auto plain = reporter.nanoseconds.find("plainFmtLine");
  if (masked != reporter.nanoseconds.end() && plain != reporter.nanoseconds.end() && plain->second > 0)
    std::printf("masked log line / plain fmt line: %.2f\n", masked->second / plain->second);
  return 0;
}
