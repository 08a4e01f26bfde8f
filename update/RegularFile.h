#pragma once
// Reading the update cache's files as regular files only: never through a link, never a FIFO
// (which would wait for a writer) or a device (which may never end), never past a size cap.
//
// Threads: any thread; nothing here keeps state.

#include "core/OwnedFolder.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens name (relative to folder, or the current folder) read-only when it is a regular file of at
// most maxBytes and no link; -1 otherwise. It is looked at before it is opened, so a FIFO or a
// device is never opened at all, and the file opened must be the one looked at.
int openRegularFile(const QByteArray& name, qint64 maxBytes, int folder = AT_FDCWD);

// As openRegularFile, and only a file of this user's alone (see core/OwnedFolder.h).
int openOwnedRegularFile(const QByteArray& name, qint64 maxBytes, int folder);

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
// The same for a file of this user's alone, name in folder.
QString ownedFileHash(int folder, const QByteArray& name, qint64 maxBytes);
