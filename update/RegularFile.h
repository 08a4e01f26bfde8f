#pragma once
// Reading the update cache's files as regular files only: never through a link, never a FIFO
// (which would wait for a writer) or a device (which may never end), never past a size cap.
//
// Threads: any thread; nothing here keeps state.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  bool close()
  {
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int m_fd;
};

inline bool isSameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens name (relative to folder, or the current folder) read-only when it is a regular file of at
// most maxBytes and no link; -1 otherwise. It is looked at before it is opened, so a FIFO or a
// device is never opened at all, and the file opened must be the one looked at.
int openRegularFile(const QByteArray& name, qint64 maxBytes, int folder = AT_FDCWD);

// Reads fd to its end in pieces handed to take; false on a read error, when take refuses a piece
// or when more than maxBytes follow (a file may grow after it was measured).
template <typename Take>
bool readWithin(int fd, qint64 maxBytes, Take&& take)
{
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  qint64 total = 0;
  for (;;)
  {
    const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0;
    total += got;
    if (total > maxBytes || !take(QByteArray::fromRawData(buffer.constData(), int(got))))
      return false;
  }
}

// The SHA-1 of a regular file of at most maxBytes in lower-case hexadecimal; empty when it is
// none or cannot be read.
QString regularFileHash(const QString& path, qint64 maxBytes);
