#include "input/SDLInput.h"

#include "input/SDLInputWorker.h"

#include <QThread>

SDLInput::SDLInput(QObject* parent) : Input(parent), m_thread(new QThread(this)), m_worker(new SDLInputWorker)
{
  m_thread->setObjectName(QStringLiteral("SDLInput"));
  m_worker->moveToThread(m_thread);
  connect(m_worker, &SDLInputWorker::receivedInput, this, &Input::receivedInput);
  connect(this, &SDLInput::run, m_worker, &SDLInputWorker::run);
  // Whatever ends the thread, SDL is released on it, after the loop.
  connect(
    m_thread, &QThread::finished, m_worker, [worker = m_worker] { worker->releaseSdl(); }, Qt::DirectConnection);
  m_thread->start(QThread::InheritPriority);
}

SDLInput::~SDLInput()
{
  m_worker->close();
  if (m_thread->isRunning())
  {
    m_thread->exit(0);
    m_thread->wait();
  }
  delete m_thread;
  delete m_worker;
}

bool SDLInput::initInput()
{
  // SDL's set-up waits for its own joystick thread: it runs on the worker, the loop right behind
  // it, and the caller goes on at once. A set-up that fails is reported from there and leaves the
  // worker idle until the source goes.
  queueSetUp(m_worker, &SDLInputWorker::initialize);
  Q_EMIT run();
  return true;
}
