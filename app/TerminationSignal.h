#pragma once
// SIGTERM as an orderly end of the program: the handler only writes one byte into a pipe; a
// notifier on the GUI thread reads it and emits received(), on which the application ends its
// event loop as closing the window does, so that what is pending is written before the process
// ends. The handler is process-wide: one instance at a time; the previous disposition comes back
// when it is destroyed. A signal that arrives before the event loop runs is acted on once it runs.
//
// Threads: constructed, used and destroyed on the GUI thread. The handler runs on whatever thread
// the kernel picks and calls nothing but write(2).

#include <QObject>

#include <signal.h>

class QSocketNotifier;

class TerminationSignal : public QObject
{
  Q_OBJECT
public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

  // False when the pipe or the handler could not be set up (logged); SIGTERM then keeps its
  // default action.
  bool isInstalled() const { return m_installed; }

Q_SIGNALS:
  void received();

private:
  void onReadable();

  int m_readFd = -1;
  int m_writeFd = -1;
  bool m_installed = false;
  struct sigaction m_previous = {};
  QSocketNotifier* m_notifier = nullptr;
};
