#pragma once
// The HDMI-CEC remote as an input source: its worker runs libcec on a thread of its own
// ("CECInput", low priority) and its reports reach the manager queued through this object's
// receivedInput.
//
// Threads: made, started (initInput) and destroyed on the GUI thread. initInput queues the
// worker's init to the CEC thread and returns at once; the destructor waits while closeCec, queued
// behind it, runs there. No lock here.

#include "input/CECAdapter.h"
#include "input/Input.h"
#include "input/InputTimer.h"

#include <memory>

class CECInputWorker;
class QThread;
class Settings;

class CECInput : public Input
{
  Q_OBJECT
public:
  // No libcec call happens before initInput. adapter and timers are the tests' seams.
  explicit CECInput(std::shared_ptr<Settings> settings, std::unique_ptr<CECAdapter> adapter = makeLibCECAdapter(),
                    InputTimerFactory timers = {});
  ~CECInput() override;

  bool initInput() override;
  QString inputName() override { return QStringLiteral("CEC"); }

  CECInputWorker* worker() const { return m_worker.get(); }

private:
  QThread* m_thread;                         // child
  std::unique_ptr<CECInputWorker> m_worker;  // lives on m_thread; deleted once it has ended
};
