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

// The pipe's write end for the handler; -1 while no instance is installed.
std::atomic<int> handlerFd{-1};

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

QString errnoText()
{
  return QString::fromLocal8Bit(::strerror(errno));
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent)
{
  static_assert(std::size(kSignals) == std::tuple_size_v<decltype(m_handled)>);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
  {
    logError("[Application] Could not prepare for the termination signals: %s", errnoText());
    return;
  }
  m_readFd = fds[0];
  m_writeFd = fds[1];

  int expected = -1;
  if (!handlerFd.compare_exchange_strong(expected, m_writeFd))
  {
    logError("[Application] The termination signals are already handled elsewhere in the program.");
    return;
  }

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
      logError("[Application] Could not handle %s: %s", kSignals[i].name, errnoText());
      restore();
      handlerFd.store(-1);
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
  if (m_installed)
  {
    if (m_delivered)
      ignoreFromNowOn();
    else
      restore();
    handlerFd.store(-1);
  }
  delete m_notifier;
  if (m_readFd >= 0)
    ::close(m_readFd);
  if (m_writeFd >= 0)
    ::close(m_writeFd);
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
  unsigned char bytes[64];
  int first = 0;
  for (ssize_t n; (n = ::read(m_readFd, bytes, sizeof bytes)) > 0;)
  {
    if (first == 0)
      first = bytes[0];
  }
  if (first == 0 || m_delivered)
    return;
  m_delivered = true;
  Q_EMIT received(first);
}
