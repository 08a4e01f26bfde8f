#pragma once
// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT) as an orderly end:
// the handler only writes the signal's number into a pipe; a notifier on the GUI thread reads it
// and emits received() once, on which the application ends its event loop as closing the window
// does, so that what is pending is written before the process ends. Signals after the first (a
// session's stop sends SIGTERM and at once SIGHUP) find the end under way and change nothing. A
// signal that was ignored when the program started (a start under nohup) stays ignored. The
// handler is process-wide: one instance at a time; the previous dispositions come back when it is
// destroyed, unless a signal has been received: the end is then under way, and the signals stay
// ignored until the process ends, so that a late one cannot cut the shut-down short. A signal that
// arrives before the event loop runs is acted on once it runs.
//
// Threads: constructed, used and destroyed on the GUI thread. The handler runs on whatever thread
// the kernel picks and calls nothing but write(2).

#include <QObject>
#include <QString>

#include <signal.h>

#include <array>

class QSocketNotifier;

class TerminationSignal : public QObject
{
  Q_OBJECT
public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

  // False when the pipe or a handler could not be set up (logged); the signals then keep their
  // default actions.
  bool isInstalled() const { return m_installed; }

  // "SIGTERM" and the like, for the log.
  static QString signalName(int signalNumber);

Q_SIGNALS:
  // The first signal that arrived; emitted once for the object's life.
  void received(int signalNumber);

private:
  struct Handled
  {
    int signalNumber = 0;
    bool installed = false;
    struct sigaction previous = {};
  };

  void onReadable();
  void restore();
  // After a delivery: the shut-down that follows is not to be cut short by a later signal.
  void ignoreFromNowOn();

  int m_readFd = -1;
  int m_writeFd = -1;
  bool m_installed = false;
  bool m_delivered = false;
  std::array<Handled, 4> m_handled;
  QSocketNotifier* m_notifier = nullptr;
};
