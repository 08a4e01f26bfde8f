#pragma once
// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT) as an orderly end:
// the handler only writes the signal's number into a pipe; a notifier on the GUI thread reads it
// and emits received() once, on which the application ends its event loop as closing the window
// does, so that what is pending is written before the process ends. Signals after the first (a
// session's stop sends SIGTERM and at once SIGHUP) find the end under way and change nothing. A
// signal that was ignored when the program started (a start under nohup) stays ignored. The
// handler is process-wide: one instance at a time, living while the event loop runs. Its
// destruction means the shut-down has begun, whichever way (a signal, the page's exit, the window
// closed): the signals it handled are then ignored until the process ends, so that a late one
// cannot cut the last writes short or leave the single-instance lock behind. A signal that
// arrives before the event loop runs is acted on once it runs.
//
// The pipe is made by the first instance and both its ends stay open until the process ends: a
// handler that runs on another thread while an instance goes still writes into this pipe.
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

  // False when the pipe or a handler could not be set up (logged); the signals then keep the
  // dispositions they had.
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
  // Puts the dispositions found back: the set-up failed half-way.
  void restore();
  // At the end of the event loop: the shut-down that follows is not to be cut short by a signal.
  void ignoreFromNowOn();

  int m_readFd = -1;  // the process-wide pipe's read end, once this instance holds it
  bool m_installed = false;
  bool m_delivered = false;
  std::array<Handled, 4> m_handled;
  QSocketNotifier* m_notifier = nullptr;
};
