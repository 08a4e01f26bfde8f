#include "app/TerminationSignal.h"

#include "core/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The signals that end the program in order, one per row, with their names for the log.
struct SignalRow
{
  int number;
  const char* name;
};
// clang-format off
constexpr SignalRow kSignals[] = {
  {SIGTERM, "SIGTERM"},
  {SIGINT,  "SIGINT"},
  {SIGHUP,  "SIGHUP"},
  {SIGQUIT, "SIGQUIT"},
};
// clang-format on

// The pipe from the handler to the GUI thread, made by the first instance and kept open, both
// ends, until the process ends: a handler running on another thread while an instance goes may
// still write, and a closed write end could by then be a descriptor reused for another file (with
// the read end closed, the write would raise SIGPIPE instead).
struct SignalPipe
{
  int readFd = -1;
  int writeFd = -1;
  int error = 0;  // errno of the failed pipe2, else 0
};

const SignalPipe& signalPipe()
{
  static const SignalPipe made = [] {
    SignalPipe pipe;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
      pipe.readFd = fds[0];
      pipe.writeFd = fds[1];
    }
    else
      pipe.error = errno;
    return pipe;
  }();
  return made;
}

// The pipe's write end for the handler; -1 until the first instance has installed it.
std::atomic<int> handlerFd{-1};
// Whether an instance exists; written on the GUI thread only.
bool instanceExists = false;

void onTerminate(int signalNumber)
{
  const int savedErrno = errno;
  const int fd = handlerFd.load();
  if (fd >= 0)
  {
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request: the extra byte is not needed.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

QString errorText(int error)
{
  return QString::fromLocal8Bit(::strerror(error));
}

// Reads what waits in the pipe; answers the first byte, or 0 when none waited.
int drain(int fd)
{
  unsigned char bytes[64];
  int first = 0;
  for (ssize_t n; (n = ::read(fd, bytes, sizeof bytes)) > 0;)
  {
    if (first == 0)
      first = bytes[0];
  }
  return first;
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent)
{
  static_assert(std::size(kSignals) == std::tuple_size_v<decltype(m_handled)>);
  if (instanceExists)
  {
    logError("[Application] The termination signals are already handled elsewhere in the program.");
    return;
  }
  const SignalPipe& pipe = signalPipe();
  if (pipe.readFd < 0)
  {
    logError("[Application] Could not prepare for the termination signals: %s", errorText(pipe.error));
    return;
  }
  m_readFd = pipe.readFd;
  instanceExists = true;
  // A byte a late handler wrote while an earlier instance went belongs to that one's life.
  drain(m_readFd);
  handlerFd.store(pipe.writeFd);

  struct sigaction action = {};
  action.sa_handler = &onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i)
  {
    Handled& handled = m_handled[i];
    handled.signalNumber = kSignals[i].number;
    if (::sigaction(handled.signalNumber, nullptr, &handled.previous) != 0 ||
        (handled.previous.sa_handler != SIG_IGN && ::sigaction(handled.signalNumber, &action, nullptr) != 0))
    {
      logError("[Application] Could not handle %s: %s", kSignals[i].name, errorText(errno));
      restore();
      return;
    }
    handled.installed = handled.previous.sa_handler != SIG_IGN;
  }
  m_installed = true;

  m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::onReadable);
}

TerminationSignal::~TerminationSignal()
{
  // The event loop has ended, whichever way: the shut-down is under way.
  if (m_installed)
    ignoreFromNowOn();
  delete m_notifier;
  if (m_readFd >= 0)
    instanceExists = false;
}

QString TerminationSignal::signalName(int signalNumber)
{
  for (const SignalRow& row : kSignals)
    if (row.number == signalNumber)
      return QString::fromLatin1(row.name);
  return QStringLiteral("signal %1").arg(signalNumber);
}

void TerminationSignal::restore()
{
  for (Handled& handled : m_handled)
  {
    if (handled.installed)
      ::sigaction(handled.signalNumber, &handled.previous, nullptr);
    handled.installed = false;
  }
}

void TerminationSignal::ignoreFromNowOn()
{
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (Handled& handled : m_handled)
  {
    if (handled.installed)
      ::sigaction(handled.signalNumber, &ignore, nullptr);
    handled.installed = false;
  }
}

void TerminationSignal::onReadable()
{
  const int first = drain(m_readFd);
  if (first == 0 || m_delivered)
    return;
  m_delivered = true;
  Q_EMIT received(first);
}
