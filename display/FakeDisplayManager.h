#pragma once
// A display manager with one display, "main", in its one mode 1280x720 at 60 Hz; a switch only
// logs and succeeds. Not created by the program: for trying the policy without a platform.
//
// Threads: any thread; it holds nothing that changes.

#include "display/DisplayManager.h"

class FakeDisplayManager : public DisplayManager
{
  Q_OBJECT
public:
  explicit FakeDisplayManager(QObject* parent = nullptr);

  std::vector<DisplayPtr> getDisplays() override;
  std::vector<ModePtr> getModes(const DisplayPtr& display) override;
  std::shared_ptr<Promise<bool>> setMode(DisplayPtr display, ModePtr mode, bool back, quint64 delayMs) override;
  ModePtr getCurrentMode(const DisplayPtr& display) override;
  DisplayPtr getMainDisplay() override;
  DisplayPtr getDisplayAt(int x, int y) override;
  using DisplayManager::getDisplayAt;

private:
  DisplayPtr m_display;
  ModePtr m_mode;
};
