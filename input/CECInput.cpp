#include "input/CECInput.h"

#include "input/CECInputWorker.h"

#include <QMetaObject>
#include <QThread>

CECInput::CECInput(std::shared_ptr<Settings> settings, std::unique_ptr<CECAdapter> adapter, InputTimerFactory timers)
  : m_thread(new QThread(this)),
    m_worker(std::make_unique<CECInputWorker>(std::move(settings), std::move(adapter), std::move(timers)))
{
  m_thread->setObjectName(QStringLiteral("CECInput"));
  m_worker->moveToThread(m_thread);
  m_thread->start(QThread::LowPriority);
  connect(m_worker.get(), &CECInputWorker::receivedInput, this, &Input::receivedInput);
}

CECInput::~CECInput()
{
  QMetaObject::invokeMethod(m_worker.get(), "closeCec", Qt::BlockingQueuedConnection);
  m_thread->exit(0);
  m_thread->wait();
  m_worker.reset();
  delete m_thread;
}

bool CECInput::initInput()
{
  // libcec's start waits for its own threads: it runs on the CEC thread and the caller goes on at
  // once. A start that fails is reported from there; the worker then idles until the source goes
  // (its closeCec, queued behind the start, finds nothing to close).
  queueSetUp(m_worker.get(), &CECInputWorker::init);
  return true;
}
