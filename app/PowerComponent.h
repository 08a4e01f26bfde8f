#pragma once
// System power actions the page may ask for: quit, power off, reboot, sleep, and keeping the
// screen saver away. The base can only quit; WinPowerComponent performs the others on Windows.
//
// Threads: GUI thread only. instance() may be called from any thread; the first call constructs
// the process-wide object (thread-safe) and it is never destroyed.

#include "bridge/PowerService.h"

#include <QObject>

class PowerComponent : public QObject, public PowerService
{
  Q_OBJECT
public:
  // The process-wide component: WinPowerComponent on Windows, the neutral base elsewhere.
  static PowerComponent& instance();

  explicit PowerComponent(QObject* parent = nullptr);

  // Logs the change, then enables or disables the screen saver.
  void setScreensaverEnabled(bool enabled) override;

  // The operations below return true when the action was started.
  int capabilities() override { return 0; }
  // Ends the event loop with exit code 0; always succeeds.
  bool exit() override;
  bool powerOff() override { return false; }
  bool reboot() override { return false; }
  bool suspend() override { return false; }
  virtual void disableScreensaver() {}
  virtual void enableScreensaver() {}
};
