#pragma once
// Folders and files of the program's own caches, reached so that no other account can change what
// is read, started or removed there: every folder from the cache folder down and every file read
// must belong to the running user and be writable by nobody else, and no folder above it may let
// another account swap it for a link (see openOwnedRoot). The folders are walked with openat from
// one held descriptor to the next, never through a link, and removal goes through the descriptors
// already held, never by path, and stops at a mount point: what is mounted there is left as it is.
//
// Threads: any thread; nothing here keeps state.

#include <QByteArray>
#include <QString>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() { close(); }
  Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept
  {
    if (this != &other)
    {
      close();
      m_fd = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  bool isValid() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  bool close()
  {
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int m_fd = -1;
};

inline bool isSameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Owned by the effective user and writable by no group and no other account.
bool isOwnedAlone(const struct stat& status);

// Whether the file fd holds is this user's alone.
bool isOwnedAlone(int fd);

// Opens the cache folder at path when it is a folder of this user's alone and nobody else can have
// put it there: every folder from "/" to it belongs to this user or root and is writable by no
// other account unless sticky. The walk goes from "/" through descriptors; a link on the way (the
// cache folder's own included) is followed only when it belongs to this user or root, and at most
// 40 of them. An invalid descriptor otherwise (errno ENOENT for a missing folder, EPERM for a
// refused one). A relative path is taken from the current folder.
Descriptor openOwnedRoot(const QString& path);

// Opens the folder name in folder, never through a link, when it is this user's alone; an invalid
// descriptor otherwise (errno tells a missing entry, ENOENT, from a refused one).
Descriptor openOwnedFolderAt(int folder, const QByteArray& name);

// Makes a folder of a fresh name "<prefix>XXXXXX" (six random characters) in folder, readable by
// the user only (0700), and opens it; its name is left in name. An invalid descriptor when none can
// be made.
Descriptor makePrivateFolderAt(int folder, const QByteArray& prefix, QByteArray& name);

// Removes everything in the folder fd holds, walking it through descriptors: a link goes as a
// link, never followed. True when it is empty.
bool removeFolderContents(int fd);

// Removes name in folder: a link or a file as itself, a folder with its content through
// descriptors. True when nothing is left under the name.
bool removeEntryAt(int folder, const QByteArray& name);

// Removes the folder name in parent, whose descriptor fd is held, with its content: the content
// through fd, the emptied folder by name only while that name still leads to it. True when gone.
bool removeHeldFolder(int parent, const QByteArray& name, int fd);
