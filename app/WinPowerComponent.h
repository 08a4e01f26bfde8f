#pragma once
// Power actions on Windows: shut down and restart through the shutdown privilege, sleep, and
// the execution-state request that keeps the display and the system awake.
//
// Threads: GUI thread. The execution-state request belongs to the calling thread (the GUI
// thread) and lasts until the screen saver is enabled again or the thread ends.

#include "app/PowerComponent.h"

class WinPowerComponent : public PowerComponent
{
public:
  WinPowerComponent();

  int capabilities() override;
  bool powerOff() override;
  bool reboot() override;
  bool suspend() override;
  void disableScreensaver() override;
  void enableScreensaver() override;

private:
  // Enables the shutdown privilege on the process token; true only when it was granted.
  static bool acquireShutdownPrivilege();

  bool hasShutdownPrivilege;
};
