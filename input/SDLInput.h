#pragma once
// Gamepads and joysticks as an input source, read through SDL on a worker thread of their own
// (see SDLInputWorker). The worker's reports are re-emitted here, on the GUI thread.
//
// Threads: GUI thread: construction, initInput (queues SDL's set-up and the loop to the worker and
// returns at once), the destructor (asks the loop to end and joins the thread; the worker
// releases SDL itself). A failed set-up is logged on the worker thread.

#include "input/Input.h"

class QThread;
class SDLInputWorker;

class SDLInput : public Input
{
  Q_OBJECT
public:
  explicit SDLInput(QObject* parent = nullptr);
  ~SDLInput() override;

  bool initInput() override;
  QString inputName() override { return QStringLiteral("SDL"); }

Q_SIGNALS:
  // Starts the worker's polling loop (queued to the worker thread).
  void run();

private:
  QThread* m_thread;         // child of the source
  SDLInputWorker* m_worker;  // no parent: lives on m_thread, deleted after the thread has ended
};
