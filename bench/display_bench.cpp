// Choosing the best mode for a video on a TV that lists 50 modes, each with its HDR twin, against
// reading that mode list once: both through the Windows display layer over the scripted display
// model, timed per call, and the ratios printed at the end. The log is written to a file in a
// temporary folder as the program writes it: at Info, and once more at Debug, where the choice
// also writes its line for every mode weighed.

#include "display/WinDisplayManager.h"

#include "platform/win32/DisplayModel.h"

#include <benchmark/benchmark.h>

#include "core/Log.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace
{
const LUID kAdapter{7, 0};
constexpr UINT32 kTarget = 0x1100;

void scriptTv()
{
  win32::DisplaySet set;
  win32::DisplayDevice tv;
  tv.name = u"\\\\.\\DISPLAY1";
  tv.description = u"TV";
  tv.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
  const DWORD sizes[][2] = {{640, 480}, {720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  const DWORD rates[] = {23, 24, 25, 29, 30, 50, 59, 60, 100, 120};
  for (const auto& size : sizes)
    for (DWORD rate : rates)
      tv.modes.push_back(win32::makeDevMode(size[0], size[1], 32, rate));
  tv.current = win32::makeDevMode(1920, 1080, 32, 60);
  set.devices.push_back(tv);
  set.paths = {{kAdapter, 1, u"\\\\.\\DISPLAY1", 1}};
  DISPLAYCONFIG_MODE_INFO source{};
  source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
  source.adapterId = kAdapter;
  DISPLAYCONFIG_MODE_INFO target{};
  target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
  target.id = kTarget;
  target.adapterId = kAdapter;
  set.modeTable = {source, target};
  set.colors = {{kAdapter, kTarget, true, false}};
  win32::DisplayModel::instance().script(set, false);
}

std::map<std::string, double> perCallUs;

template <typename F>
void timed(benchmark::State& state, const char* name, F call)
{
  WinDisplayManager manager;
  const DisplayManager::DisplayPtr display = manager.getMainDisplay();
  std::size_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(call(manager, display));
    ++calls;
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  if (calls > 0)
    perCallUs[name] = elapsed.count() / double(calls);
  state.SetItemsProcessed(int64_t(calls));
}

void BM_GetModes(benchmark::State& state)
{
  timed(state, "getModes", [](WinDisplayManager& manager, const DisplayManager::DisplayPtr& display) {
    return manager.getModes(display);
  });
}

void findBest(benchmark::State& state, const char* name, LogLevel level)
{
  Logger::instance().setLogLevel(level);
  DisplayManager::ModeRequest request;
  request.frameRate = 23.976f;
  request.width = 1920;
  request.height = 1080;
  request.hdr = true;
  request.hdrChangeAllowed = true;
  timed(state, name, [&](WinDisplayManager& manager, const DisplayManager::DisplayPtr& display) {
    return manager.findBestVideoMode(display, request);
  });
  Logger::instance().setLogLevel(LogLevel::Info);
}

void BM_FindBestVideoMode(benchmark::State& state)
{
  findBest(state, "findBestVideoMode", LogLevel::Info);
}
void BM_FindBestVideoModeDebugLog(benchmark::State& state)
{
  findBest(state, "findBestVideoMode (Debug log)", LogLevel::Debug);
}

BENCHMARK(BM_GetModes)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FindBestVideoMode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FindBestVideoModeDebugLog)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir logDir;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("DORV_LOG_DIR", logDir.path().toUtf8());
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Logger::instance().initialize("display-bench");
  Logger::instance().setLogLevel(LogLevel::Info);
  scriptTv();
  benchmark::RunSpecifiedBenchmarks();
  Logger::instance().shutdown();
  const double base = perCallUs["getModes"];
  for (const char* name : {"findBestVideoMode", "findBestVideoMode (Debug log)"})
  {
    if (base > 0 && perCallUs.count(name))
      std::printf("%s / getModes: %.2f us / %.2f us = %.2f\n", name, perCallUs[name], base, perCallUs[name] / base);
  }
  return 0;
}
