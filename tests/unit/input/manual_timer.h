#pragma once
// A timer that fires only when the test says so: start, stop and the interval are only recorded.
// It belongs to the thread of its parent, like the timer it stands in for; call it there.

#include "input/InputTimer.h"

class ManualTimer final : public InputTimer
{
public:
  using InputTimer::InputTimer;
  void start(int intervalMs) override
  {
    m_interval = intervalMs;
    m_active = true;
  }
  void stop() override { m_active = false; }
  void setInterval(int intervalMs) override { m_interval = intervalMs; }
  int interval() const override { return m_interval; }
  bool isActive() const override { return m_active; }
  // Times out now if it was started, as the real timer would when its interval ran out.
  void fire()
  {
    if (m_active)
      Q_EMIT timeout();
  }

private:
  int m_interval = 0;
  bool m_active = false;
};
