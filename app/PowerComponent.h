#pragma once
// System power actions the page may ask for: quit, power off, reboot, sleep, and keeping the
// screen saver away. The base can only quit; WinPowerComponent performs the others on Windows.
//
// Threads: GUI thread only. instance() may be called from any thread; the first call constructs
// the process-wide object (thread-safe) and it is never destroyed.

#include <QObject>

class PowerComponent : public QObject
{
  Q_OBJECT
public:
  enum Capability { CAP_POWER_OFF = 1, CAP_REBOOT = 2, CAP_SUSPEND = 4 };

  // The process-wide component: WinPowerComponent on Windows, the neutral base elsewhere.
  static PowerComponent& instance();

  explicit PowerComponent(QObject* parent = nullptr);

  bool hasCapability(int capability) { return (capabilities() & capability) != 0; }
  void setScreensaverEnabled(bool enabled);

  // The operations below return true when the action was started.
  virtual int capabilities() { return 0; }
  // Ends the event loop with exit code 0; always succeeds.
  virtual bool exit();
  virtual bool powerOff() { return false; }
  virtual bool reboot() { return false; }
  virtual bool suspend() { return false; }
  virtual void disableScreensaver() {}
  virtual void enableScreensaver() {}
};
