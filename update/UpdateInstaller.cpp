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

#include <algorithm>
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

// Closes every descriptor above 2 but a and b: whatever another thread opened without
// close-on-exec (a library's pipes, a socket) stays out of the installer. System calls only: also
// called between fork and exec.
bool closeDescriptorsBut(int a, int b)
{
  unsigned first = 3;
  for (const int kept : {std::min(a, b), std::max(a, b)})
  {
    if (kept < int(first))
      continue;
    if (kept > int(first) && ::close_range(first, unsigned(kept) - 1, 0) != 0)
      return false;
    first = unsigned(kept) + 1;
  }
  return ::close_range(first, ~0U, 0) == 0;
}

// Where a start stopped, as the started side reports it through the status pipe.
enum class StartStage : int
{
  Prepare,     // the session, the signal mask or the descriptors could not be set up
  Descriptor,  // a script's interpreter could not have read the script through its descriptor
  Exec,        // the exec itself failed
};

struct StartFailure
{
  StartStage stage;
  int error;
};

// Only system calls: called between fork and exec. Whether the path names the very file fd holds,
// as a script's interpreter opens it after the exec.
bool reachesSameFile(const char* path, int fd)
{
  const int opened = ::open(path, O_RDONLY | O_CLOEXEC);
  if (opened < 0)
    return false;
  struct stat seen = {};
  struct stat held = {};
  if (::fstat(opened, &seen) != 0 || ::fstat(fd, &held) != 0)
  {
    const int error = errno;
    ::close(opened);
    errno = error;
    return false;
  }
  ::close(opened);
  if (!isSameFile(seen, held))
  {
    errno = ENXIO;
    return false;
  }
  return true;
}

// Whether the file fd holds starts with "#!": the kernel then runs its interpreter with the
// descriptor's path instead of the file itself.
bool isScript(int fd)
{
  char head[2] = {};
  return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && head[0] == '#' && head[1] == '!';
}

// Starts the program in fd detached: a child makes a session of its own and its child runs the
// program, with this process's environment and current folder, so the installer outlives the
// program and is nobody's child here. The file fd holds is what runs, whatever its path names by
// then. Between fork and exec only async-signal-safe calls are made (the program has other
// threads); everything they need is built before the fork. A script runs only when its interpreter
// can read it at descriptorFolder/<fd>, checked just before the exec: once the exec has succeeded
// nothing here would hear that the interpreter could not. True once the program runs; otherwise
// false, with why in failure.
bool startDetached(int fd, const QString& program, const QStringList& arguments, const QByteArray& descriptorFolder,
                   StartFailure& failure)
{
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  for (const QString& argument : arguments)
    texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  const bool script = isScript(fd);
  const QByteArray descriptorPath = descriptorFolder + '/' + QByteArray::number(fd);

  // Closed by a successful exec; a failure writes where it stopped and its errno first.
  failure = {StartStage::Prepare, 0};
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0)
  {
    failure.error = errno;
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0)
  {
    StartFailure reported{StartStage::Prepare, 0};
    ::setsid();
    // The child of a threaded process: no library's fork handlers run a second time here.
    const pid_t grandchild = ::_Fork();
    if (grandchild > 0)
      ::_exit(0);
    if (grandchild == 0)
    {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      // A script's interpreter reads the script from /dev/fd/<fd>: the descriptor stays open
      // across the exec. The status pipe closes with the exec.
      if (closeDescriptorsBut(fd, status[1]) && ::fcntl(fd, F_SETFD, 0) == 0)
      {
        reported.stage = StartStage::Descriptor;
        if (!script || reachesSameFile(descriptorPath.constData(), fd))
        {
          reported.stage = StartStage::Exec;
          ::fexecve(fd, argv.data(), environ);
        }
      }
    }
    reported.error = errno;
    writeAll(status[1], reinterpret_cast<const char*>(&reported), sizeof reported);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(status[1]);
  if (child > 0)
  {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
  }
  StartFailure reported{StartStage::Prepare, 0};
  ssize_t got;
  while ((got = ::read(status[0], &reported, sizeof reported)) < 0 && errno == EINTR)
  {
  }
  ::close(status[0]);
  if (child < 0)
  {
    failure.error = forkError;
    return false;
  }
  if (got != 0)
  {
    // A start that says nothing whole about where it stopped still did not start.
    if (got == ssize_t(sizeof reported))
      failure = reported;
    return false;
  }
  return true;
}

const char NotOwnedAlone[] = "Refusing %s: it is not this user's alone";
const char Missing[] = "Refusing %s: it is missing";

// A folder on the way down from the cache folder that could not be used, and the errno its open
// left: ENOENT for one that is not there (or has gone since it was listed).
struct Unusable
{
  QString path;
  int error = 0;

  bool isMissing() const { return error == ENOENT; }
  void log() const { logWarning(isMissing() ? Missing : NotOwnedAlone, path); }
};

// updatesDir opened as openUpdatesFolder opens it, through the cache folder; the folder that could
// not be used is left in unusable.
Descriptor openUpdates(Unusable& unusable)
{
  const Descriptor cache = openOwnedRoot(cacheDir());
  if (!cache.isValid())
  {
    const int error = errno;
    unusable = {cacheDir(), error};
    return {};
  }
  Descriptor updates = openOwnedFolderAt(cache.get(), "updates");
  if (!updates.isValid())
  {
    const int error = errno;
    unusable = {updatesDir().path(), error};
  }
  return updates;
}

// The folder opened by open from a valid parent; an invalid one, and the folder at path left in
// unusable, when it cannot be used. Nothing is opened below a parent that could not be.
template <typename Open>
Descriptor openBelow(const Descriptor& parent, Open open, const QString& path, Unusable& unusable)
{
  if (!parent.isValid())
    return {};
  Descriptor folder = open(parent.get());
  if (!folder.isValid())
  {
    const int error = errno;
    unusable = {path, error};
  }
  return folder;
}

// The release record, parsed without any document type declaration; a null element when it
// cannot be used. The record's root in document, which owns it.
QDomElement readReleaseRecord(const QByteArray& text, QDomDocument& document)
{
  QString why;
  if (!readUpdateXml(text, document, &why))
  {
    logWarning("Release record refused: %s", why);
    return {};
  }
  return document.documentElement();
}

// The release folder of version and its packages folder, opened for use. A folder on the way that
// is there but not this user's alone is logged as such; a missing one is left to the caller's
// checks.
struct ReleaseFolders
{
  Descriptor release;
  Descriptor packages;
  bool refused = false;  // there, but not to be used
};

ReleaseFolders openReleaseFolders(const QString& version)
{
  ReleaseFolders folders;
  Unusable unusable;
  const Descriptor updates = openUpdates(unusable);
  folders.release = openBelow(
    updates, [&](int fd) { return openCacheFolder(fd, version); }, updateDir(version).path(), unusable);
  folders.packages = openBelow(folders.release, openPackagesFolder, packagesDir(version).path(), unusable);
  folders.refused = !folders.packages.isValid() && !unusable.isMissing();
  if (folders.refused)
    unusable.log();
  return folders;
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

  const QString recordPath = updateDir(best).filePath(ReleaseRecordName);
  Unusable unusable;
  const Descriptor updates = openUpdates(unusable);
  const Descriptor folder = openBelow(
    updates, [&](int fd) { return openCacheFolder(fd, best); }, updateDir(best).path(), unusable);
  if (!folder.isValid())
  {
    unusable.log();
    logWarning("Found release is not installable");
    return {};
  }
  // Opened once and checked on that descriptor: a FIFO does not wait for a writer when opened so,
  // and whatever the name leads to by then is not what is read. A linked record is followed: what
  // counts is the file it leads to.
  const Descriptor record(
    ::openat(folder.get(), QFile::encodeName(ReleaseRecordName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!record.isValid())
  {
    logWarning("Could not open: %s", recordPath);
    return {};
  }
  struct stat status = {};
  QByteArray text;
  const auto append = [&text](const QByteArray& piece) {
    text += piece;
    return true;
  };
  // Only a regular file of a record's size is read (a device may never end), and only one of this
  // user's alone.
  const bool regular =
    ::fstat(record.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MaxUpdateXmlBytes;
  if (regular && !isOwnedAlone(status))
  {
    logWarning(NotOwnedAlone, recordPath);
    logWarning("Found release is not installable");
    return {};
  }
  if (!regular || !readWithin(record.get(), MaxUpdateXmlBytes, append))
  {
    logWarning("Release record is no regular file within %d bytes: %s", MaxUpdateXmlBytes, recordPath);
    logWarning("Found release is not installable");
    return {};
  }
  logInfo("Found: %s", recordPath);
  QDomElement release;
  try
  {
    m_record = QDomDocument();
    release = readReleaseRecord(text, m_record);  // a record that cannot be used stays null: verify refuses it
  }
  catch (const std::exception& e)
  {
    logWarning("Release record could not be read: %s", e.what());
  }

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
  const ReleaseFolders folders = openReleaseFolders(version);
  if (folders.refused)
    return false;
  const int packages = folders.packages.get();
  if (packageHash == PackageHash::Checked &&
      (packages < 0 || ownedFileHash(packages, QFile::encodeName(fileName), m_maxPackageBytes) !=
                         package.attribute(QStringLiteral("fileHash"))))
  {
    logWarning("File hash did not match expected value");
    return false;
  }
  const QString manifestHash = package.attribute(QStringLiteral("manifestHash"));
  if (!manifestHash.isEmpty() &&
      (packages < 0 || ownedFileHash(packages, QFile::encodeName(ManifestName), m_maxPackageBytes) != manifestHash))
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
  else if (::unlinkat(copy->releaseFolder(), QFile::encodeName(ReleaseRecordName).constData(), 0) == 0)
    installed = launchInstaller(*copy, manifestFile);
  if (installed)
    copy->keep();  // the installer runs from it; a copy that did not start goes with its folder
  logInfo("Installing? %s", installed ? "true" : "false");
  return installed;
}

VerifiedCopy::VerifiedCopy(Descriptor release, Descriptor folder, const QByteArray& folderName, const QString& path)
  : m_release(std::move(release)), m_folder(std::move(folder)), m_folderName(folderName), m_path(path)
{
}

VerifiedCopy::~VerifiedCopy()
{
  m_program.close();
  if (!m_kept)
    removeHeldFolder(m_release.get(), m_folderName, m_folder.get());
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
  if (!isSingleName(version) || !isSingleName(fileName))
  {
    logWarning("Cannot copy the installer: the record names no usable version or package file");
    return {};
  }
  ReleaseFolders folders = openReleaseFolders(version);
  if (!folders.packages.isValid())
  {
    logWarning("Cannot copy the installer: %s cannot be used", packagesDir(version).path());
    return {};
  }
  const QByteArray name = QFile::encodeName(fileName);
  const Descriptor in(openOwnedRegularFile(name, m_maxPackageBytes, folders.packages.get()));
  if (!in.isValid())
  {
    logWarning("Cannot copy the installer: %s is no regular file of this user's alone within %d bytes", source,
               m_maxPackageBytes);
    return {};
  }
  // The copy goes beside the packages folder, in a folder of its own made fresh for it (0700,
  // under a name no one else had). From here on everything goes through the folders' own
  // descriptors: a folder renamed away or another put under its name changes nothing.
  QByteArray folderName;
  Descriptor folder = makePrivateFolderAt(folders.release.get(), "installer-", folderName);
  if (!folder.isValid())
  {
    logWarning("Cannot copy the installer: %s", systemError());
    return {};
  }
  const QString folderPath = updateDir(version).filePath(QFile::decodeName(folderName));
  auto copy = std::make_unique<VerifiedCopy>(std::move(folders.release), std::move(folder), folderName,
                                             folderPath + QLatin1Char('/') + fileName);
  const auto fail = [&](const QString& why) -> std::unique_ptr<VerifiedCopy> {
    logWarning("Cannot copy the installer: %s", why);
    return {};  // the copy removes its folder
  };
  // Only a folder of this user's alone will do, or someone else could still change what it holds.
  struct stat folderStatus = {};
  if (::fstat(copy->copyFolder(), &folderStatus) != 0 || folderStatus.st_uid != ::geteuid() ||
      (folderStatus.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return fail(QStringLiteral("%1 is not this user's alone").arg(folderPath));
  Descriptor out(
    ::openat(copy->copyFolder(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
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
  Descriptor program(::openat(copy->copyFolder(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened = {};
  if (!out.close() || program.get() < 0 || ::fstat(program.get(), &opened) != 0 || !isSameFile(written, opened))
    return fail(systemError());
  if (hash.hexDigest() != package.attribute(QStringLiteral("fileHash")))
  {
    logWarning("File hash did not match expected value");
    return {};
  }
  copy->setProgram(std::move(program));
  return copy;
}

bool UpdateInstaller::launchInstaller(const VerifiedCopy& package, QFile& manifest)
{
  Q_UNUSED(manifest);
  ScopedLogContext context("UpdateInstaller");
  const QStringList arguments = {QStringLiteral("/S"),
                                 QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())};
  logInfo("Arguments: %s", arguments);
  if (package.descriptor() < 0)
  {
    logWarning("The installer could not be started: the copy holds no program");
    return false;
  }
  // Started by its descriptor: a name could meanwhile lead to other bytes.
  StartFailure failure{};
  if (startDetached(package.descriptor(), package.path(), arguments, m_descriptorFolder, failure))
    return true;
  const QString why = QString::fromLocal8Bit(std::strerror(failure.error));
  if (failure.stage == StartStage::Descriptor)
    logWarning("The installer could not be started: its interpreter cannot read it from %s/%d: %s",
               QFile::decodeName(m_descriptorFolder), package.descriptor(), why);
  else
    logWarning("The installer could not be started: %s", why);
  return false;
}

bool UpdateInstaller::clearCache()
{
  if (!hasCacheFolder())
    return false;
  const Descriptor updates = openUpdatesFolder();
  if (!updates.isValid())
    return false;
  for (const QString& name : cachedReleaseNames())
  {
    if (!removeCacheEntry(updates.get(), name))
      return false;
  }
  const QStringList files =
    updatesDir().entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& name : files)
  {
    if (!removeCacheEntry(updates.get(), name))
      return false;
  }
  return true;
}
