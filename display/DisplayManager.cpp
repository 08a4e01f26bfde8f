/*
 * Lists displays and modes at start-up and picks the mode of a display that best suits a video
 * request. findBestVideoMode asks the platform layer for the current mode and the mode list. It
 * drops modes that change what the request leaves fixed, weights the rest by resolution, HDR and
 * refresh rate, and returns the heaviest. isRefreshMultiple supplies the refresh tests, and
 * settleDelay bounds the wait a platform switch makes after each change.
 */
#include "display/DisplayManager.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr quint64 kMaxSettleDelayMs = 20000;

struct Candidate
{
  int weight;
  DisplayManager::ModePtr mode;
};
}  // namespace

std::string DisplayManager::Mode::toString() const
{
  // Widths, heights, depth and rate are padded to fixed widths so that logged mode lists line up
  // in columns.
  return fmt::format("{:5d}x{:5d}{}x{:2d}bpp@{:6.3f}Hz{}", width, height, interlaced ? 'i' : 'p', bitsPerPixel,
                     refreshRate, hdr ? " HDR" : "");
}

bool DisplayManager::Mode::operator==(const Mode& other) const
{
  return width == other.width && height == other.height && bitsPerPixel == other.bitsPerPixel &&
         refreshRate == other.refreshRate && interlaced == other.interlaced && hdr == other.hdr;
}

const std::vector<DisplayManager::VideoSize>& DisplayManager::standardVideoSizes()
{
  static const std::vector<VideoSize> sizes = {
    {640, 480}, {720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160},
  };
  return sizes;
}

bool DisplayManager::fits(const VideoSize& row, int width, int height)
{
  // A row fits when one side matches exactly and the other is at least as large. For example,
  // 1920x1080 fits a 1920x800 or a 1440x1080 request, 3840x2160 fits neither, and no row fits 0x0.
  return (row.width == width && row.height >= height) || (row.width > width && row.height == height);
}

bool DisplayManager::initialize()
{
  ScopedLogContext context("DisplayManager");
  const std::vector<DisplayPtr> displays = getDisplays();
  logInfo("Found %d Display(s).", int(displays.size()));
  for (const DisplayPtr& display : displays)
  {
    logInfo("Available modes for Display %s", display->name);
    for (const ModePtr& mode : getModes(display))
      logInfo("Mode: %s", mode->toString());
  }

  const DisplayPtr main = getMainDisplay();
  if (!main)
  {
    logError("Unable to retrieve main display");
    // Still true: a missing main display is only logged, so start-up goes on.
    return true;
  }
  const ModePtr current = getCurrentMode(main);
  if (!current)
    logError("Unable to retrieve current video mode");
  else
    logInfo("Current Display Mode on Display %s is %s", main->name, current->toString());
  return true;
}

DisplayManager::ModePtr DisplayManager::findBestVideoMode(const DisplayPtr& display, const ModeRequest& request)
{
  ScopedLogContext context("DisplayManager");
  ScopedLogContext refreshMatch("RefreshMatch");

  const ModePtr current = getCurrentMode(display);
  if (!current)
    return nullptr;

  const auto& sizes = standardVideoSizes();
  // When no standard row fits the request (0x0 among them), the resolution counts as fixed and
  // modes of another size or depth are dropped below.
  const bool resolutionAllowed = std::any_of(
    sizes.begin(), sizes.end(), [&](const VideoSize& row) { return fits(row, request.width, request.height); });
  const bool refreshAllowed = request.frameRate > 0;
  const bool hdrAllowed = request.hdrChangeAllowed;

  // The text form only when the Debug lines are written: it costs more than the weighting.
  const bool debug = Logger::instance().logLevelEnabled(LogLevel::Debug);
  std::vector<Candidate> candidates;
  for (const ModePtr& mode : getModes(display))
  {
    const std::string text = debug ? mode->toString() : std::string();
    // With the resolution fixed, bits per pixel must match the current mode as well.
    if (!resolutionAllowed && (mode->width != current->width || mode->height != current->height ||
                               mode->bitsPerPixel != current->bitsPerPixel))
    {
      logDebug("Mode %s rejected because it changes resolution and resolution change is disabled", text);
      continue;
    }
    if (!hdrAllowed && mode->hdr != current->hdr)
    {
      logDebug("Mode %s rejected because it changes hdr and hdr change is disabled", text);
      continue;
    }
    if (!refreshAllowed && !(mode->refreshRate == current->refreshRate))
    {
      logDebug("Mode %s rejected because it changes refresh rate and refresh rate change is disabled", text);
      continue;
    }

    // For a 23.976 request, a mode reported as 23 (23.976) gets 200+75+50+25=350. A mode reported
    // as 48 gets only the loose 25, because 2x23.976=47.952 misses 48 by more than the strict
    // 0.02.
    int weight = 0;
    if (resolutionAllowed)
    {
      const auto row = std::find_if(sizes.begin(), sizes.end(), [&](const VideoSize& size) {
        return size.width == mode->width && size.height == mode->height;
      });
      // Only a standard size that itself fits the request earns the resolution weight; other sizes
      // stay candidates without it.
      if (row != sizes.end() && fits(*row, request.width, request.height))
        weight += 90;
    }
    if (hdrAllowed && mode->hdr == request.hdr)
      weight += 90;
    if (refreshAllowed)
    {
      const float diff = std::fabs(mode->refreshRate - request.frameRate);
      if (double(diff) <= 0.01)
        weight += 200;
      if (isRefreshMultiple(request.frameRate, mode->refreshRate, true))
        weight += 75;
      if (diff <= 0.5f)
        weight += 50;
      if (isRefreshMultiple(request.frameRate, mode->refreshRate, false))
        weight += 25;
      if (mode->interlaced == request.interlaced)
        weight += 10;
    }
    if (*mode == *current)
      weight += 5;

    logDebug("Mode %s has weight %d", text, weight);
    candidates.push_back({weight, mode});
  }

  const Candidate* best = nullptr;
  for (const Candidate& candidate : candidates)
  {
    // Equal weights go to the higher refresh rate; equal rates keep the earlier mode, so the
    // platform's order decides.
    if (!best || candidate.weight > best->weight ||
        (candidate.weight == best->weight && candidate.mode->refreshRate > best->mode->refreshRate))
      best = &candidate;
  }
  if (!best)
  {
    logInfo("Found no suitable videomode");
    return nullptr;
  }
  logInfo("Found a suitable mode : %s", best->mode->toString());
  return best->mode;
}

bool DisplayManager::isRefreshMultiple(float frameRate, float refreshRate, bool strict)
{
  // Out of range for the rounding below (a NaN or a rate no display has): never a multiple.
  constexpr float kLimit = 1e6f;
  if (!(std::fabs(frameRate) < kLimit) || !(std::fabs(refreshRate) < kLimit))
    return false;
  const long frames = std::lrintf(frameRate);
  if (frames == 0)
    return false;
  // Whole frames per refresh: 24 fps on 60 Hz gives 2, and the product 48 misses 60, so both tests
  // fail.
  const long multiple = std::lrintf(refreshRate) / frames;
  const float product = float(multiple) * frameRate;
  // Zero when the refresh rate is below the frame rate, e.g. 24 Hz for 50 fps.
  if (product < 1.0f)
    return false;
  // Strict allows 0.01 per multiple (0.02 at twice the rate); loose allows a flat 1 Hz.
  const float tolerance = strict ? float(double(multiple) * 0.01) : 1.0f;
  return tolerance > std::fabs(product - refreshRate);
}

quint64 DisplayManager::settleDelay(quint64 delayMs)
{
  // 30000 ms becomes 20000 with a Warning; 2^32-5, a wrapped -5, gives 0.
  if (delayMs > quint64(INT_MAX))
  {
    logWarning("Settle delay of %llu ms is out of range; not waiting", delayMs);
    return 0;
  }
  if (delayMs > kMaxSettleDelayMs)
  {
    logWarning("Settle delay of %llu ms capped at %llu ms", delayMs, kMaxSettleDelayMs);
    return kMaxSettleDelayMs;
  }
  return delayMs;
}
