// The codec check before an item: a refresh of the codec lists plus the required decoders of a
// three-track item, beside the bare walk of FFmpeg's codec list; then a burst of requests to the
// embedded server's /info. The log is the program's: written to a file, at the level the program
// sets, so the check pays for the lines it writes in use. Prints the ratio and the burst's errors;
// a run that failed (a benchmark without a time, an error in the burst) prints no ratio and exits
// non-zero.
#include "codecs/CodecManager.h"
#include "core/Log.h"

#include <DorvMediaServer/TikoSettings.h>

#include "bench/TimesReporter.h"

#include <benchmark/benchmark.h>

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
void BM_BareCodecWalk(benchmark::State& state)
{
  for (auto _ : state)
  {
    void* position = nullptr;
    int count = 0;
    while (const AVCodec* codec = av_codec_iterate(&position))
    {
      benchmark::DoNotOptimize(codec);
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_BareCodecWalk);

void BM_RefreshAndRequiredDecoders(benchmark::State& state)
{
  CodecManager manager({[] { return QString("/tmp/Codecs/"); }, [] { return false; }});
  manager.updateCachedDecoders();  // the first refresh loads the manifest; the bench is every later one
  const std::vector<TrackCodec> item = {
    {true, false, false, "h264", "high"},
    {false, true, false, "eac3", ""},
    {false, false, true, "srt", ""},
  };
  for (auto _ : state)
  {
    manager.updateCachedDecoders();
    benchmark::DoNotOptimize(manager.requiredDecoders(item));
  }
}
BENCHMARK(BM_RefreshAndRequiredDecoders);

// One GET /info on a fresh connection; true for a 200 reply.
bool requestInfo(quint16 port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
  {
    const std::string request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
    {
      std::string reply;
      char buffer[1024];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, size_t(n));
      ok = reply.rfind("HTTP/1.1 200 ", 0) == 0 && reply.find("\"product\"") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

// The number of requests that failed.
int infoBurst()
{
  QTemporaryDir support;
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  TikoSettings::SetAppSupportDir(support.path().toStdString());
  TikoSettings::SetListenPort(port);
  TikoSettings::StartServer(true);

  constexpr int kClients = 8;
  constexpr int kRequests = 1000;
  std::atomic<int> next{0};
  std::atomic<int> errors{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
  {
    clients.emplace_back([&] {
      while (next.fetch_add(1) < kRequests)
      {
        if (!requestInfo(port))
          errors.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  TikoSettings::StopServer();
  std::printf("/info burst: %d requests from %d clients in %.1f ms, %d errors (goal: 0)\n", kRequests, kClients, ms,
              errors.load());
  return errors.load();
}
}  // namespace

int main(int argc, char** argv)
{
  // Before the first thread: the log folder is the only setting the bench changes.
  QTemporaryDir logs;
  qputenv("DORV_LOG_DIR", logs.path().toUtf8());
  QCoreApplication app(argc, argv);
  Logger::instance().initialize("codecs-bench");
  std::printf("log: the program's level (Debug lines %s), to %s\n",
              Logger::instance().logLevelEnabled(LogLevel::Debug) ? "written" : "not written",
              logs.path().toUtf8().constData());
  benchmark::Initialize(&argc, argv);
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.nanoseconds["BM_BareCodecWalk"];
  const double check = reporter.nanoseconds["BM_RefreshAndRequiredDecoders"];
  const int burstErrors = infoBurst();
  benchmark::Shutdown();
  Logger::instance().shutdown();
  if (!logs.isValid() || bare <= 0 || check <= 0 || burstErrors != 0)
  {
    std::fprintf(stderr, "the run failed: no ratio\n");
    return 1;
  }
  std::printf("refresh + required decoders / bare codec walk: %.2fx (goal: within 5x)\n", check / bare);
  return 0;
}
