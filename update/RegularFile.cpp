/*
 * Opens and hashes files in the update cache only when they are regular files within a size cap.
 * openRegularFile looks at the name with fstatat without following a link. It then opens it with
 * O_NOFOLLOW and O_NONBLOCK, and checks the open descriptor against what it saw.
 * openOwnedRegularFile adds the ownership check, and both hash functions pass the descriptor to
 * hashOf, which returns empty on any failure.
 */
#include "update/RegularFile.h"

#include "update/Sha1Stream.h"

#include <QFile>

int openRegularFile(const QByteArray& name, qint64 maxBytes, int folder)
{
  struct stat seen = {};
  if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_size > maxBytes)
    return -1;
  // O_NONBLOCK stops the open from waiting if a FIFO takes the file's place between the two looks;
  // the fstat and isSameFile after it refuse anything but the file seen.
  Descriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened = {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !isSameFile(seen, opened) ||
      opened.st_size > maxBytes)
    return -1;
  return fd.release();
}

int openOwnedRegularFile(const QByteArray& name, qint64 maxBytes, int folder)
{
  Descriptor fd(openRegularFile(name, maxBytes, folder));
  return fd.isValid() && isOwnedAlone(fd.get()) ? fd.release() : -1;
}

namespace
{
QString hashOf(const Descriptor& fd, qint64 maxBytes)
{
  Sha1Stream hash;
  const auto add = [&](const QByteArray& piece) {
    hash.addData(piece);
    return true;
  };
  if (fd.get() < 0 || !readWithin(fd.get(), maxBytes, add))
    return {};
  return hash.hexDigest();
}
}  // namespace

QString regularFileHash(const QString& path, qint64 maxBytes)
{
  return hashOf(Descriptor(openRegularFile(QFile::encodeName(path), maxBytes)), maxBytes);
}

QString ownedFileHash(int folder, const QByteArray& name, qint64 maxBytes)
{
  return hashOf(Descriptor(openOwnedRegularFile(name, maxBytes, folder)), maxBytes);
}
