#pragma once
// What the system object needs of the power component: its capabilities, the screen saver and
// the four actions. Each action answers true when it was started.
//
// Threads: GUI thread only.

class PowerService
{
public:
  enum Capability
  {
    CAP_POWER_OFF = 1,
    CAP_REBOOT = 2,
    CAP_SUSPEND = 4
  };

  virtual ~PowerService() = default;

  // A mask of Capability bits.
  virtual int capabilities() = 0;
  bool hasCapability(int capability) { return (capabilities() & capability) != 0; }

  virtual void setScreensaverEnabled(bool enabled) = 0;
  virtual bool exit() = 0;
  virtual bool powerOff() = 0;
  virtual bool reboot() = 0;
  virtual bool suspend() = 0;
};
