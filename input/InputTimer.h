#pragma once
// The input manager's timers behind a small seam, so that tests fire them by hand. QtInputTimer is
// the program's: a repeating QTimer (not single-shot) with the same calls.
//
// Threads: GUI thread.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class InputTimer : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  virtual void start(int intervalMs) = 0;
  virtual void stop() = 0;
  virtual void setInterval(int intervalMs) = 0;
  virtual int interval() const = 0;
  virtual bool isActive() const = 0;

Q_SIGNALS:
  void timeout();
};

class QtInputTimer final : public InputTimer
{
  Q_OBJECT
public:
  explicit QtInputTimer(QObject* parent = nullptr);

  void start(int intervalMs) override { m_timer.start(intervalMs); }
  void stop() override { m_timer.stop(); }
  void setInterval(int intervalMs) override { m_timer.setInterval(intervalMs); }
  int interval() const override { return m_timer.interval(); }
  bool isActive() const override { return m_timer.isActive(); }

private:
  QTimer m_timer;
};

// Makes a timer with the given parent; the parent owns it.
using InputTimerFactory = std::function<InputTimer*(QObject* parent)>;
