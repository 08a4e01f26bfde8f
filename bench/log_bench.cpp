// One log line with the signed-in user's token to mask, through the Logger, against the same text
// formatted with plain fmt and written to the same file. The token and the client id are set as
// the page sets them, so every line is searched for both: once for a token of letters and digits,
// once for one with '+' and '/' that the line holds percent-encoded in lower case. Both run in one
// process; the ratios are printed last. A run whose line kept its token fails the bench: it
// prints no ratio and exits non-zero.
#include "core/Log.h"

#include "bench/TimesReporter.h"

#include <DorvMediaServer/TikoSettings.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{
std::string g_logPath;
bool g_failed = false;

const char* const kClientId = "4f9c2a7e-1b3d-4e8f-9a6b-0c5d7e2f1a3b";
const char* const kPlainToken = "abcdefghijklmnopqrstuvwxyz0123456789";
const char* const kEncodedToken = "abcdefghij+klmnopqrst/uvwxyz0123456789";

const QString kPlainUrl =
  QStringLiteral("http://127.0.0.1:32700/library/sections?X-Dorv-Token=abcdefghijklmnopqrstuvwxyz0123456789&size=50");
const QString kEncodedUrl =
  QStringLiteral("http://127.0.0.1:32700/library/sections?t=abcdefghij%2bklmnopqrst%2fuvwxyz0123456789&size=50");

// The last line of the log holds no part of the token: the masking ran.
bool lastLineMasked(const char* head)
{
  QFile file(QString::fromStdString(g_logPath));
  if (!file.open(QIODevice::ReadOnly))
    return false;
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  return !lines.isEmpty() && !lines.last().contains(head) && lines.last().contains("xxxxxxxxxx");
}

void maskedLine(benchmark::State& state, const char* token, const QString& url)
{
  TikoSettings::SetClientID(kClientId);
  TikoSettings::SetToken(token);
  int n = 0;
  for (auto _ : state)
    logInfo("[Bench] GET %s answered %d in %.1f ms", url, ++n, 1.5);
  if (!lastLineMasked("abcdefghij"))
  {
    g_failed = true;
    state.SkipWithError("the line kept its token");
  }
}

void maskedLogLine(benchmark::State& state)
{
  maskedLine(state, kPlainToken, kPlainUrl);
}

void maskedEncodedLogLine(benchmark::State& state)
{
  maskedLine(state, kEncodedToken, kEncodedUrl);
}

void plainFmtLine(benchmark::State& state)
{
  const int fd = ::open(g_logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
  {
    g_failed = true;
    state.SkipWithError("cannot open the log file");
    return;
  }
  int n = 0;
  for (auto _ : state)
  {
    std::string line = fmt::sprintf("[Bench] GET %s answered %d in %.1f ms", kPlainUrl, ++n, 1.5);
    line += '\n';
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  ::close(fd);
}

BENCHMARK(maskedLogLine);
BENCHMARK(maskedEncodedLogLine);
BENCHMARK(plainFmtLine);

}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir dir;
  qputenv("DORV_LOG_DIR", dir.path().toUtf8());
  QCoreApplication app(argc, argv);
  Logger::instance().initialize("bench");
  g_logPath = dir.path().toStdString() + "/bench.log";

  benchmark::Initialize(&argc, argv);
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Logger::instance().shutdown();

  const auto plain = reporter.nanoseconds.find("plainFmtLine");
  if (g_failed || plain == reporter.nanoseconds.end() || plain->second <= 0)
  {
    std::fprintf(stderr, "log_bench: a run failed; no ratio\n");
    return 1;
  }
  for (const char* masked : {"maskedLogLine", "maskedEncodedLogLine"})
  {
    const auto found = reporter.nanoseconds.find(masked);
    if (found == reporter.nanoseconds.end())
    {
      std::fprintf(stderr, "log_bench: %s did not run; no ratio\n", masked);
      return 1;
    }
    std::printf("%s / plain fmt line: %.2f\n", masked, found->second / plain->second);
  }
  return 0;
}
