#pragma once
// The platform-neutral display model: displays, their video modes, the start-up listing, and the
// weighting that picks the mode that suits a video best. A platform layer derives from
// DisplayManager and answers the seven platform operations; it holds no state of its own, so
// everything is asked of the platform on every call.
//
// Threads: no mutable state, no locks. initialize runs on the GUI thread; findBestVideoMode and
// the platform operations also run on the player's engine thread, so a platform layer must
// answer from any thread.

#include "core/Promise.h"

#include <QObject>
#include <QPoint>

#include <memory>
#include <string>
#include <vector>

class DisplayManager : public QObject
{
  Q_OBJECT
public:
  class Display
  {
  public:
    virtual ~Display() = default;
    std::string name;  // UTF-8
  };
  using DisplayPtr = std::shared_ptr<Display>;

  class Mode
  {
  public:
    virtual ~Mode() = default;
    // "{:5d}x{:5d}{}x{:2d}bpp@{:6.3f}Hz{}": [ 1920x 1080px32bpp@23.976Hz HDR]
    virtual std::string toString() const;
    // All six fields equal; the rate compared exactly (a NaN rate is never equal).
    virtual bool operator==(const Mode& other) const;
    virtual bool operator!=(const Mode& other) const { return !(*this == other); }

    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    float refreshRate = 0;
    bool interlaced = false;
    bool hdr = false;
  };
  using ModePtr = std::shared_ptr<Mode>;

  struct ModeRequest
  {
    float frameRate = 0;  // 0 or less: the refresh rate must not change
    bool interlaced = false;
    int width = 0;  // 0x0: the resolution must not change
    int height = 0;
    bool hdr = false;
    bool hdrChangeAllowed = false;
  };

  struct VideoSize
  {
    int width;
    int height;
  };
  static const std::vector<VideoSize>& standardVideoSizes();
  // Whether a standard row fits a requested size.
  static bool fits(const VideoSize& row, int width, int height);

  explicit DisplayManager(QObject* parent = nullptr) : QObject(parent) {}

  // Logs the displays and their modes; always true.
  virtual bool initialize();
  virtual std::vector<DisplayPtr> getDisplays() = 0;
  // In the platform's order, which decides ties.
  virtual std::vector<ModePtr> getModes(const DisplayPtr& display) = 0;
  // Resolves true when at least one change (HDR state or video mode) succeeded; delayMs is the
  // settle time waited after each change.
  virtual std::shared_ptr<Promise<bool>> setMode(DisplayPtr display, ModePtr mode, bool back, quint64 delayMs) = 0;
  virtual ModePtr getCurrentMode(const DisplayPtr& display) = 0;
  virtual DisplayPtr getMainDisplay() = 0;
  virtual DisplayPtr getDisplayAt(int x, int y) = 0;

  DisplayPtr getDisplayAt(const QPoint& point) { return getDisplayAt(point.x(), point.y()); }
  ModePtr findBestVideoMode(const DisplayPtr& display, const ModeRequest& request);
  static bool isRefreshMultiple(float frameRate, float refreshRate, bool strict);

  // The settle wait for a requested delay: at most 20 s (with a Warning); a value above 2^31-1,
  // a negative number that wrapped on its way here, counts as no wait.
  static quint64 settleDelay(quint64 delayMs);
};
