#include "core/OwnedFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <dirent.h>

namespace
{
// The caches are a few levels deep; a deeper tree is not walked (and so not removed).
constexpr int kMaxDepth = 32;
// Tries at a fresh name before giving up: each clash is another account's guess or an old folder.
constexpr int kMaxNameTries = 100;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Descriptor checkedFolder(int fd)
{
  Descriptor folder(fd);
  if (folder.isValid() && !isOwnedAlone(folder.get()))
  {
    errno = EPERM;
    return Descriptor();
  }
  return folder;
}

bool removeContents(int fd, int depth);

bool removeEntry(int folder, const char* name, int depth)
{
  struct stat seen = {};
  if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(seen.st_mode))
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
  if (depth >= kMaxDepth)
    return false;
  Descriptor child(::openat(folder, name, kFolderFlags | O_NOFOLLOW));
  struct stat opened = {};
  if (!child.isValid() || ::fstat(child.get(), &opened) != 0 || !isSameFile(seen, opened))
    return false;
  return removeContents(child.get(), depth + 1) && (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool removeContents(int fd, int depth)
{
  // The listing has a descriptor of its own: closedir closes it, the caller's stays open.
  const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir)
  {
    if (listed >= 0)
      ::close(listed);
    return false;
  }
  ::rewinddir(dir);
  bool removed = true;
  while (const dirent* entry = ::readdir(dir))
  {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..")
      continue;
    removed = removeEntry(fd, entry->d_name, depth) && removed;
  }
  ::closedir(dir);
  return removed;
}
}  // namespace

bool isOwnedAlone(const struct stat& status)
{
  return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isOwnedAlone(int fd)
{
  struct stat status = {};
  return ::fstat(fd, &status) == 0 && isOwnedAlone(status);
}

Descriptor openOwnedRoot(const QString& path)
{
  if (path.isEmpty())
  {
    errno = ENOENT;
    return Descriptor();
  }
  return checkedFolder(::open(QFile::encodeName(path).constData(), kFolderFlags));
}

Descriptor openOwnedFolderAt(int folder, const QByteArray& name)
{
  return checkedFolder(::openat(folder, name.constData(), kFolderFlags | O_NOFOLLOW));
}

Descriptor makePrivateFolderAt(int folder, const QByteArray& prefix, QByteArray& name)
{
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt)
  {
    name = prefix;
    for (int i = 0; i < 6; ++i)
      name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    if (::mkdirat(folder, name.constData(), S_IRWXU) == 0)
    {
      Descriptor made = openOwnedFolderAt(folder, name);
      if (!made.isValid())
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
      return made;
    }
    if (errno != EEXIST)
      break;
  }
  name.clear();
  return Descriptor();
}

bool removeFolderContents(int fd)
{
  return removeContents(fd, 0);
}

bool removeEntryAt(int folder, const QByteArray& name)
{
  return removeEntry(folder, name.constData(), 0);
}

bool removeHeldFolder(int parent, const QByteArray& name, int fd)
{
  struct stat held = {};
  struct stat named = {};
  if (::fstat(fd, &held) != 0 || !removeContents(fd, 0))
    return false;
  // Renamed away meanwhile: whatever carries the name now is not ours to remove.
  if (::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isSameFile(held, named))
    return false;
  return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}
