#include "app/TerminationSignal.h"

#include "core/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The pipe's write end for the handler; -1 while no instance is installed.
std::atomic<int> handlerFd{-1};

void onTerminate(int)
{
  const int savedErrno = errno;
  const int fd = handlerFd.load();
  if (fd >= 0)
  {
    const char byte = 1;
    // A full pipe already holds a request: the extra byte is not needed.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent)
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
  {
    logError("[Application] Could not prepare for SIGTERM: %s", QString::fromLocal8Bit(::strerror(errno)));
    return;
  }
  m_readFd = fds[0];
  m_writeFd = fds[1];

  int expected = -1;
  if (!handlerFd.compare_exchange_strong(expected, m_writeFd))
  {
    logError("[Application] SIGTERM is already handled elsewhere in the program.");
    return;
  }

  struct sigaction action = {};
  action.sa_handler = &onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, &m_previous) != 0)
  {
    handlerFd.store(-1);
    logError("[Application] Could not handle SIGTERM: %s", QString::fromLocal8Bit(::strerror(errno)));
    return;
  }
  m_installed = true;

  m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::onReadable);
}

TerminationSignal::~TerminationSignal()
{
  if (m_installed)
  {
    ::sigaction(SIGTERM, &m_previous, nullptr);
    handlerFd.store(-1);
  }
  delete m_notifier;
  if (m_readFd >= 0)
    ::close(m_readFd);
  if (m_writeFd >= 0)
    ::close(m_writeFd);
}

void TerminationSignal::onReadable()
{
  char bytes[64];
  while (::read(m_readFd, bytes, sizeof bytes) > 0)
  {
  }
  Q_EMIT received();
}
