#include "update/UpdateInstaller.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Utils.h"
#include "core/Version.h"
#include "update/UpdateCache.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>

namespace
{
const QString ReleaseRecordName = QStringLiteral("release.xml");
const QString ManifestName = QStringLiteral("manifest.xml.bz2");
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
  if (!file.open(QIODevice::ReadOnly))
  {
    logWarning("Could not open: %s", file.fileName());
    return {};
  }
  logInfo("Found: %s", file.fileName());
  QDomDocument document;
  document.setContent(&file, false);  // a damaged record leaves the document empty: verify refuses it
  file.close();

  const QDomElement release = document.documentElement().cloneNode(true).toElement();
  if (verify(release))
    return release;
  logWarning("Found release is not installable");
  return {};
}

bool UpdateInstaller::verify(const QDomElement& release) const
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
  if (fileHash(packages.filePath(fileName), QCryptographicHash::Sha1) != package.attribute(QStringLiteral("fileHash")))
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
  const QDomElement package = release.firstChildElement();
  const QString version = release.attribute(QStringLiteral("version"));
  const QDir packages = packagesDir(version);
  QFile packageFile(packages.filePath(package.attribute(QStringLiteral("fileName"))));
  QFile manifestFile(packages.filePath(ManifestName));
  logInfo("Install: %s", version);

  bool installed = false;
  if (!verify(release))
    logWarning("Release is invalid");
  else if (QFile::remove(updateDir(version).filePath(ReleaseRecordName)))
    installed = launchInstaller(packageFile, manifestFile);
  logInfo("Installing? %s", installed ? "true" : "false");
  return installed;
}

bool UpdateInstaller::launchInstaller(QFile& package, QFile& manifest)
{
  Q_UNUSED(manifest);
  ScopedLogContext context("UpdateInstaller");
  const QStringList arguments = {QStringLiteral("/S"), QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())};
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
  const QStringList files = updates.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& name : files)
  {
    if (!QFile::remove(updates.filePath(name)))
      return false;
  }
  return true;
}
