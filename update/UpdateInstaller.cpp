#include "update/UpdateInstaller.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Version.h"
#include "update/RegularFile.h"
#include "update/Sha1Stream.h"
#include "update/UpdateCache.h"
#include "update/UpdateXml.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const QString ReleaseRecordName = QStringLiteral("release.xml");
const QString ManifestName = QStringLiteral("manifest.xml.bz2");

QString systemError()
{
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Only write(2): also called between fork and exec.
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

// Starts the program in fd detached: a child makes a session of its own and its child runs the
// program, with this process's environment and current folder, so the installer outlives the
// program and is nobody's child here. The file fd holds is what runs, whatever its path names by
// then. Between fork and exec only async-signal-safe calls are made (the program has other
// threads); everything they need is built before the fork. True once the program runs.
bool startDetached(int fd, const QString& program, const QStringList& arguments)
{
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  for (const QString& argument : arguments)
    texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  // Closed by a successful exec; a failure writes its errno first.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0)
    return false;
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild > 0)
      ::_exit(0);
    if (grandchild == 0)
    {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      // A script's interpreter reads the script from /dev/fd/<fd>: the descriptor stays open
      // across the exec.
      if (::fcntl(fd, F_SETFD, 0) == 0)
        ::fexecve(fd, argv.data(), environ);
    }
    const int error = errno;
    writeAll(status[1], reinterpret_cast<const char*>(&error), sizeof error);
    ::_exit(127);
  }
  ::close(status[1]);
  if (child > 0)
  {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR)
  {
  }
  ::close(status[0]);
  return child > 0 && got == 0;
}

// The release record, parsed without any document type declaration; a null element when it
// cannot be used. Its size was checked before it was opened.
// The record's root in document, which owns it.
QDomElement readReleaseRecord(QFile& file, QDomDocument& document)
{
  const QByteArray text = file.read(MaxUpdateXmlBytes + 1);
  QString why;
  if (!readUpdateXml(text, document, &why))
  {
    logWarning("Release record refused: %s", why);
    return {};
  }
  return document.documentElement();
}
}  // namespace

UpdateInstaller::UpdateInstaller(QObject* parent, qint64 maxPackageBytes)
  : QObject(parent), m_maxPackageBytes(maxPackageBytes)
{
}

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
    m_record = QDomDocument();
    release = readReleaseRecord(file, m_record);  // a record that cannot be used stays null: verify refuses it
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
      regularFileHash(packages.filePath(fileName), m_maxPackageBytes) != package.attribute(QStringLiteral("fileHash")))
  {
    logWarning("File hash did not match expected value");
    return false;
  }
  const QString manifestHash = package.attribute(QStringLiteral("manifestHash"));
  if (!manifestHash.isEmpty() && regularFileHash(packages.filePath(ManifestName), m_maxPackageBytes) != manifestHash)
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
  std::unique_ptr<VerifiedCopy> copy;
  // The copy hashes the package as it is made; hashing it here as well would read it twice.
  if (!verify(release, PackageHash::LeftToCopy) || !(copy = copyVerifiedPackage(release)))
    logWarning("Release is invalid");
  else if (QFile::remove(updateDir(version).filePath(ReleaseRecordName)))
    installed = launchInstaller(*copy, manifestFile);
  if (copy && !installed)
    removeCacheEntry(copy->folder());
  logInfo("Installing? %s", installed ? "true" : "false");
  return installed;
}

VerifiedCopy::~VerifiedCopy()
{
  if (m_descriptor >= 0)
    ::close(m_descriptor);
}

QString VerifiedCopy::folder() const
{
  return QFileInfo(m_path).path();
}

std::unique_ptr<VerifiedCopy> UpdateInstaller::copyVerifiedPackage(const QDomElement& release) const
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

  const Descriptor in(openRegularFile(QFile::encodeName(source), m_maxPackageBytes));
  if (in.get() < 0)
  {
    logWarning("Cannot copy the installer: %s is no regular file within %d bytes", source, m_maxPackageBytes);
    return {};
  }
  QByteArray folderName = QFile::encodeName(folderPattern);
  if (!::mkdtemp(folderName.data()))  // made 0700, under a name no one else had
  {
    logWarning("Cannot copy the installer: %s", systemError());
    return {};
  }
  const QString folderPath = QFile::decodeName(folderName);
  const auto fail = [&](const QString& why) -> std::unique_ptr<VerifiedCopy> {
    logWarning("Cannot copy the installer: %s", why);
    removeCacheEntry(folderPath);
    return {};
  };
  // From here on everything goes through the folder's own descriptor: a folder renamed away or
  // another put under its name changes nothing. Only a folder of this user's alone will do, or
  // someone else could still change what it holds.
  const Descriptor folder(::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folderStatus = {};
  if (folder.get() < 0 || ::fstat(folder.get(), &folderStatus) != 0 || folderStatus.st_uid != ::geteuid() ||
      (folderStatus.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return fail(QStringLiteral("%1 is not this user's alone").arg(folderPath));
  const QByteArray name = QFile::encodeName(fileName);
  Descriptor out(
    ::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
  struct stat written = {};
  if (out.get() < 0 || ::fchmod(out.get(), S_IRWXU) != 0 || ::fstat(out.get(), &written) != 0)
    return fail(systemError());

  // Hashed as it is copied: the bytes checked are the bytes that will start.
  Sha1Stream hash;
  const auto copyPiece = [&](const QByteArray& piece) {
    hash.addData(piece);
    return writeAll(out.get(), piece.constData(), piece.size());
  };
  if (!readWithin(in.get(), m_maxPackageBytes, copyPiece))
    return fail(QStringLiteral("%1 could not be copied within %2 bytes").arg(source).arg(m_maxPackageBytes));
  // The program is started from a descriptor of its own: one still open for writing cannot run.
  Descriptor program(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened = {};
  if (!out.close() || program.get() < 0 || ::fstat(program.get(), &opened) != 0 || !isSameFile(written, opened))
    return fail(systemError());
  if (hash.hexDigest() != package.attribute(QStringLiteral("fileHash")))
  {
    logWarning("File hash did not match expected value");
    removeCacheEntry(folderPath);
    return {};
  }
  return std::make_unique<VerifiedCopy>(folderPath + QLatin1Char('/') + fileName, program.release());
}

bool UpdateInstaller::launchInstaller(const VerifiedCopy& package, QFile& manifest)
{
  Q_UNUSED(manifest);
  ScopedLogContext context("UpdateInstaller");
  const QStringList arguments = {QStringLiteral("/S"),
                                 QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())};
  logInfo("Arguments: %s", arguments);
  // Started by its descriptor: a name could meanwhile lead to other bytes.
  return package.descriptor() >= 0 && startDetached(package.descriptor(), package.path(), arguments);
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
