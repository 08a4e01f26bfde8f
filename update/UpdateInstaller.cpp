#include "update/UpdateInstaller.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Utils.h"
#include "core/Version.h"
#include "update/Sha1Stream.h"
#include "update/UpdateCache.h"
#include "update/UpdateXml.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const QString ReleaseRecordName = QStringLiteral("release.xml");
const QString ManifestName = QStringLiteral("manifest.xml.bz2");

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  bool close()
  {
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int m_fd;
};

QString systemError()
{
  return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const char* data, qint64 size)
{
  while (size > 0)
  {
    const ssize_t written = ::write(fd, data, size_t(size));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

// The release record, parsed without any document type declaration; a null element when it
// cannot be used. Its size was checked before it was opened.
QDomElement readReleaseRecord(QFile& file)
{
  const QByteArray text = file.read(MaxUpdateXmlBytes + 1);
  QDomDocument document;
  QString why;
  if (!readUpdateXml(text, document, &why))
  {
    logWarning("Release record refused: %s", why);
    return {};
  }
  return document.documentElement().cloneNode(true).toElement();
}
}  // namespace

QDomElement UpdateInstaller::findCachedRelease() const
{
  ScopedLogContext context("UpdateInstaller");
  QString best;
  for (const QString& name : cachedReleaseNames())
  {
    if ((best.isEmpty() || versionGreater(name, best)) && isNewerThanBuild(name))
      best = name;
  }
  if (best.isEmpty())
  {
    logInfo("No release found");
    return {};
  }

  QFile file(updateDir(best).filePath(ReleaseRecordName));
  // Opening a FIFO would wait for a writer, and a device may never end: only a regular file of a
  // record's size is read.
  const QFileInfo info(file.fileName());
  if (info.exists() && (!info.isFile() || info.size() > MaxUpdateXmlBytes))
  {
    logWarning("Release record is no regular file within %d bytes: %s", MaxUpdateXmlBytes, file.fileName());
    logWarning("Found release is not installable");
    return {};
  }
  if (!file.open(QIODevice::ReadOnly))
  {
    logWarning("Could not open: %s", file.fileName());
    return {};
  }
  logInfo("Found: %s", file.fileName());
  QDomElement release;
  try
  {
    release = readReleaseRecord(file);  // a record that cannot be used stays null: verify refuses it
  }
  catch (const std::exception& e)
  {
    logWarning("Release record could not be read: %s", e.what());
  }
  file.close();

  if (verify(release))
    return release;
  logWarning("Found release is not installable");
  return {};
}

bool UpdateInstaller::verify(const QDomElement& release, PackageHash packageHash) const
{
  const QDomElement package = release.firstChildElement();
  if (package.isNull())
    return false;
  // The record is read back from disk: its names must still be single names in the cache.
  const QString version = release.attribute(QStringLiteral("version"));
  const QString fileName = package.attribute(QStringLiteral("fileName"));
  if (!isSingleName(version) || !isSingleName(fileName))
  {
    logWarning("Release record names no usable version or package file");
    return false;
  }
  const QDir packages = packagesDir(version);
  if (hasLinkInCache(packages.filePath(fileName)) || hasLinkInCache(packages.filePath(ManifestName)))
  {
    logWarning("Refusing a link in the update cache: %s", packages.path());
    return false;
  }
  if (packageHash == PackageHash::Checked &&
      fileHash(packages.filePath(fileName), QCryptographicHash::Sha1) != package.attribute(QStringLiteral("fileHash")))
  {
    logWarning("File hash did not match expected value");
    return false;
  }
  const QString manifestHash = package.attribute(QStringLiteral("manifestHash"));
  if (!manifestHash.isEmpty() && fileHash(packages.filePath(ManifestName), QCryptographicHash::Sha1) != manifestHash)
  {
    logWarning("Manifest hash did not match expected value");
    return false;
  }
  return true;
}

bool UpdateInstaller::install(const QDomElement& release)
{
  ScopedLogContext context("UpdateInstaller");
  const QString version = release.attribute(QStringLiteral("version"));
  QFile manifestFile(packagesDir(version).filePath(ManifestName));
  logInfo("Install: %s", version);

  bool installed = false;
  QString copy;
  // The copy hashes the package as it is made; hashing it here as well would read it twice.
  if (!verify(release, PackageHash::LeftToCopy) || (copy = copyVerifiedPackage(release)).isEmpty())
    logWarning("Release is invalid");
  else if (QFile::remove(updateDir(version).filePath(ReleaseRecordName)))
  {
    QFile copyFile(copy);
    installed = launchInstaller(copyFile, manifestFile);
  }
  if (!copy.isEmpty() && !installed)
    removeCacheEntry(QFileInfo(copy).path());
  logInfo("Installing? %s", installed ? "true" : "false");
  return installed;
}

QString UpdateInstaller::copyVerifiedPackage(const QDomElement& release) const
{
  const QDomElement package = release.firstChildElement();
  const QString version = release.attribute(QStringLiteral("version"));
  const QString fileName = package.attribute(QStringLiteral("fileName"));
  const QString source = packagesDir(version).filePath(fileName);
  // The copy goes beside the packages folder, in a folder of its own made fresh for it.
  const QString folderPattern = updateDir(version).filePath(QStringLiteral("installer-XXXXXX"));
  if (!isSingleName(version) || !isSingleName(fileName) || hasLinkInCache(source) || hasLinkInCache(folderPattern))
  {
    logWarning("Cannot copy the installer: a link in the update cache");
    return {};
  }

  const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status = {};
  if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode))
  {
    logWarning("Cannot copy the installer: %s is no regular file", source);
    return {};
  }
  QByteArray folder = QFile::encodeName(folderPattern);
  if (!::mkdtemp(folder.data()))  // made 0700, under a name no one else had
  {
    logWarning("Cannot copy the installer: %s", systemError());
    return {};
  }
  const QString copy = QFile::decodeName(folder) + QLatin1Char('/') + fileName;
  Descriptor out(
    ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));

  // Hashed as it is copied: the bytes checked are the bytes that will start.
  Sha1Stream hash;
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  bool copied = out.get() >= 0;
  while (copied)
  {
    const ssize_t got = ::read(in.get(), buffer.data(), size_t(buffer.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
    {
      copied = got == 0;
      break;
    }
    hash.addData(QByteArray::fromRawData(buffer.constData(), int(got)));
    copied = writeAll(out.get(), buffer.constData(), got);
  }
  if (!copied || !out.close())
  {
    logWarning("Cannot copy the installer: %s", systemError());
    removeCacheEntry(QFile::decodeName(folder));
    return {};
  }
  if (hash.hexDigest() != package.attribute(QStringLiteral("fileHash")))
  {
    logWarning("File hash did not match expected value");
    removeCacheEntry(QFile::decodeName(folder));
    return {};
  }
  return copy;
}

bool UpdateInstaller::launchInstaller(QFile& package, QFile& manifest)
{
  Q_UNUSED(manifest);
  ScopedLogContext context("UpdateInstaller");
  const QStringList arguments = {QStringLiteral("/S"),
                                 QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())};
  logInfo("Arguments: %s", arguments);
#ifndef Q_OS_WIN
  // The package was stored without execute rights; a program without them does not start.
  package.setPermissions(package.permissions() | QFileDevice::ExeOwner);
#endif
  return QProcess::startDetached(package.fileName(), arguments, QDir::currentPath());
}

bool UpdateInstaller::clearCache()
{
  if (!hasCacheFolder())
    return false;
  const QDir updates = updatesDir();
  for (const QString& name : cachedReleaseNames())
  {
    if (!removeCacheEntry(updates.filePath(name)))
      return false;
  }
  const QStringList files =
    updates.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& name : files)
  {
    if (!QFile::remove(updates.filePath(name)))
      return false;
  }
  return true;
}
