#pragma once
// A display manager that answers a scripted mode list and current mode, and records the switches
// it is asked for. A switch resolves at once with switchResult, or waits for a test to settle it
// when holdSwitches is set.
//
// Threads: the script is set before use; switches may come from any thread (m_mutex).

#include "display/DisplayManager.h"

#include <QRect>
#include <QThread>

#include <functional>

#include <mutex>

inline DisplayManager::ModePtr makeMode(int width, int height, float rate, bool hdr = false, int bpp = 32,
                                        bool interlaced = false)
{
  auto mode = std::make_shared<DisplayManager::Mode>();
  mode->width = width;
  mode->height = height;
  mode->bitsPerPixel = bpp;
  mode->refreshRate = rate;
  mode->interlaced = interlaced;
  mode->hdr = hdr;
  return mode;
}

class ScriptedDisplayManager : public DisplayManager
{
public:
  struct Switch
  {
    ModePtr mode;
    bool back;
    quint64 delayMs;
    QThread* thread;
  };

  ScriptedDisplayManager() : display(std::make_shared<Display>()) { display->name = "Name: TV"; }

  std::vector<DisplayPtr> getDisplays() override { return {display}; }
  std::vector<ModePtr> getModes(const DisplayPtr&) override { return modes; }
  ModePtr getCurrentMode(const DisplayPtr&) override
  {
    std::lock_guard lock(m_mutex);
    return current ? std::make_shared<Mode>(*current) : nullptr;
  }
  DisplayPtr getMainDisplay() override { return display; }
  DisplayPtr getDisplayAt(int x, int y) override { return area.contains(x, y) ? display : nullptr; }
  using DisplayManager::getDisplayAt;

  std::shared_ptr<Promise<bool>> setMode(DisplayPtr, ModePtr mode, bool back, quint64 delayMs) override
  {
    auto promise = Promise<bool>::Create();
    std::lock_guard lock(m_mutex);
    switches.push_back({mode, back, delayMs, QThread::currentThread()});
    if (onSwitch)
      onSwitch();
    if (holdSwitches)
    {
      held.push_back(promise);
      return promise;
    }
    if (switchResult)
      current = mode;
    promise->resolve(switchResult);
    return promise;
  }

  void setCurrent(ModePtr mode)
  {
    std::lock_guard lock(m_mutex);
    current = std::move(mode);
  }
  std::vector<Switch> switchesMade()
  {
    std::lock_guard lock(m_mutex);
    return switches;
  }

  DisplayPtr display;
  QRect area{0, 0, 1920, 1080};
  std::vector<ModePtr> modes;
  ModePtr current;
  bool switchResult = true;
  bool holdSwitches = false;
  std::vector<std::shared_ptr<Promise<bool>>> held;
  std::function<void()> onSwitch;

private:
  std::mutex m_mutex;
  std::vector<Switch> switches;
};
