#include "update/RegularFile.h"

#include "update/Sha1Stream.h"

#include <QFile>

int openRegularFile(const QByteArray& name, qint64 maxBytes, int folder)
{
  struct stat seen = {};
  if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_size > maxBytes)
    return -1;
  Descriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened = {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !isSameFile(seen, opened) ||
      opened.st_size > maxBytes)
    return -1;
  return fd.release();
}

QString regularFileHash(const QString& path, qint64 maxBytes)
{
  const Descriptor fd(openRegularFile(QFile::encodeName(path), maxBytes));
  Sha1Stream hash;
  const auto add = [&](const QByteArray& piece) {
    hash.addData(piece);
    return true;
  };
  if (fd.get() < 0 || !readWithin(fd.get(), maxBytes, add))
    return {};
  return hash.hexDigest();
}
