#pragma once
// The Windows display layer: displays and modes through the GDI display functions, the HDR state
// through the advanced-colour state of the display configuration, and the switch to a mode (the
// HDR state first, then the video mode, each followed by a settle wait).
//
// Two seams: the settle wait (by default a wait on the calling thread's event loop; tests count
// the waits) and the HDR kick, awaited before HDR is switched off on the way back so that the
// renderer leaves its HDR output first (none until the player hands one over).
//
// Threads: any thread; the layer keeps no display state. m_seamMutex guards the two seams and is
// held only to copy them. A switch resumes after each settle wait on the thread that started it;
// after a kick that had to wait, on the thread that settled the kick.

#include "display/DisplayManager.h"

#include "platform/win32/DisplayConfiguration.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class WinDisplay : public DisplayManager::Display
{
public:
  explicit WinDisplay(const DISPLAY_DEVICEW& record);

  DISPLAY_DEVICEW device;
  // The display-configuration target of the active path whose source is this device; zeros
  // when none matches.
  LUID targetAdapter{};
  UINT32 targetId = 0;
};

class WinMode : public DisplayManager::Mode
{
public:
  WinMode(const DEVMODEW& record, bool hdr);

  DEVMODEW record;
};

struct AdvancedColorInfo
{
  std::optional<bool> supported;
  std::optional<bool> enabled;
};

class WinDisplayManager : public DisplayManager
{
  Q_OBJECT
public:
  using SettleWait = std::function<std::shared_ptr<Promise<void>>(std::chrono::milliseconds)>;
  using HdrKick = std::function<std::shared_ptr<Promise<void>>()>;

  explicit WinDisplayManager(QObject* parent = nullptr);

  std::vector<DisplayPtr> getDisplays() override;
  std::vector<ModePtr> getModes(const DisplayPtr& display) override;
  std::shared_ptr<Promise<bool>> setMode(DisplayPtr display, ModePtr mode, bool back, quint64 delayMs) override;
  ModePtr getCurrentMode(const DisplayPtr& display) override;
  DisplayPtr getMainDisplay() override;
  DisplayPtr getDisplayAt(int x, int y) override;
  using DisplayManager::getDisplayAt;

  static AdvancedColorInfo queryAdvancedColorInfo(const WinDisplay& display);

  // Empty: wait on the calling thread's event loop.
  void setSettleWait(SettleWait wait);
  // Empty: nothing to wait for before HDR goes off.
  void setHdrKick(HdrKick kick);

private:
  static std::shared_ptr<WinDisplay> makeDisplay(const DISPLAY_DEVICEW& record);
  static void findDisplayTarget(WinDisplay& display);
  std::shared_ptr<Promise<void>> settle(std::chrono::milliseconds delay);
  HdrKick hdrKick() const;

  mutable std::mutex m_seamMutex;
  SettleWait m_settleWait;
  HdrKick m_hdrKick;
};
