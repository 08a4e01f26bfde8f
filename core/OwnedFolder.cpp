#include "core/OwnedFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <vector>

#include <dirent.h>

namespace
{
// The caches are a few levels deep; a deeper tree is not walked (and so not removed).
constexpr int kMaxDepth = 32;
// Tries at a fresh name before giving up: each clash is another account's guess or an old folder.
constexpr int kMaxNameTries = 100;

// Links followed on the way to the cache folder, as many as the kernel itself follows in a path.
constexpr int kMaxLinks = 40;
// Folders held at once on the way to the cache folder, "/" included.
constexpr std::size_t kMaxWalkDepth = 64;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Belongs to this user or root: what nobody else can replace or point elsewhere.
bool isOwnersOwn(const struct stat& status)
{
  return status.st_uid == ::geteuid() || status.st_uid == 0;
}

// A folder on the way to the cache folder: this user's or root's, and writable by no other account
// unless sticky, where another account can rename or remove only what is its own.
bool isSafeOnTheWay(const struct stat& status)
{
  return isOwnersOwn(status) && ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0);
}

Descriptor failed(int error)
{
  errno = error;
  return Descriptor();
}

// The components of path, last first, so that the next one is taken from the back.
void pushComponents(const QByteArray& path, QByteArrayList& pending)
{
  const QByteArrayList parts = path.split('/');
  for (auto it = parts.crbegin(); it != parts.crend(); ++it)
  {
    if (!it->isEmpty() && *it != ".")
      pending.append(*it);
  }
}

// Walks path from "/", each folder opened from the one before and looked at before the next step;
// a link is read and its target walked the same way, from "/" or from the folder it lies in. The
// descriptor held at the end is the last folder, opened without read access (O_PATH).
Descriptor walkFromRoot(const QByteArray& path)
{
  std::vector<Descriptor> held;
  held.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status = {};
  if (!held.back().isValid() || ::fstat(held.back().get(), &status) != 0)
    return Descriptor();
  if (!isSafeOnTheWay(status))
    return failed(EPERM);

  QByteArrayList pending;
  pushComponents(path, pending);
  int links = 0;
  while (!pending.isEmpty())
  {
    const QByteArray name = pending.takeLast();
    if (name == "..")
    {
      // The folder held before is the one this one lies in: each was opened from the one before.
      if (held.size() > 1)
        held.pop_back();
      continue;
    }
    Descriptor next(::openat(held.back().get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.isValid() || ::fstat(next.get(), &status) != 0)
      return Descriptor();
    if (S_ISLNK(status.st_mode))
    {
      if (++links > kMaxLinks)
        return failed(ELOOP);
      // Followed only when this user or root made it: another account's may lead anywhere.
      if (!isOwnersOwn(status))
        return failed(EPERM);
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(next.get(), "", target, sizeof target);
      if (size < 0)
        return Descriptor();
      if (size == 0 || size >= ssize_t(sizeof target))
        return failed(ENAMETOOLONG);
      if (target[0] == '/')
        held.resize(1);
      pushComponents(QByteArray(target, int(size)), pending);
      continue;
    }
    if (!S_ISDIR(status.st_mode))
      return failed(ENOTDIR);
    if (!isSafeOnTheWay(status))
      return failed(EPERM);
    if (held.size() >= kMaxWalkDepth)
      return failed(ENAMETOOLONG);
    held.push_back(std::move(next));
  }
  return std::move(held.back());
}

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

// The folder fd holds is the root of a mount: another file system, or a folder bound in from
// elsewhere, which keeps the device of the file system it comes from.
bool isMountRoot(int fd, dev_t within)
{
  struct stat status = {};
  if (::fstat(fd, &status) != 0 || status.st_dev != within)
    return true;
  struct statx extended = {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) != 0)
    return true;
  return (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool removeEntry(int folder, dev_t device, const char* name, int depth)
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
  // Mounted here, not made here: neither it nor anything under it is the cache's to remove.
  if (isMountRoot(child.get(), device))
    return false;
  return removeContents(child.get(), depth + 1) && (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool removeContents(int fd, int depth)
{
  struct stat status = {};
  if (::fstat(fd, &status) != 0)
    return false;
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
    removed = removeEntry(fd, status.st_dev, entry->d_name, depth) && removed;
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
  const QByteArray absolute =
    QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
  const Descriptor last = walkFromRoot(absolute);
  if (!last.isValid())
    return Descriptor();
  return checkedFolder(::openat(last.get(), ".", kFolderFlags));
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
  struct stat status = {};
  return ::fstat(folder, &status) == 0 && removeEntry(folder, status.st_dev, name.constData(), 0);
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
