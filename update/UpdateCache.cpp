/*
 * Names and opens the update cache's folders. The Descriptor functions walk from the cache folder
 * to updates, then to a release and its packages, one held descriptor at a time through
 * core/OwnedFolder.h. hasLinkInCache checks a path given as text.
 */
#include "update/UpdateCache.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool hasCacheFolder()
{
  return !cacheDir().isEmpty();
}

bool isSingleName(const QString& name)
{
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

QStringList cachedReleaseNames()
{
  return updatesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

Descriptor openUpdatesFolder()
{
  const Descriptor cache = openOwnedRoot(cacheDir());
  return cache.isValid() ? openOwnedFolderAt(cache.get(), "updates") : Descriptor();
}

Descriptor openCacheFolder(int updates, const QString& name)
{
  return openOwnedFolderAt(updates, QFile::encodeName(name));
}

Descriptor openPackagesFolder(int release)
{
  return openOwnedFolderAt(release, "packages");
}

bool removeCacheEntry(int updates, const QString& name)
{
  return removeEntryAt(updates, QFile::encodeName(name));
}

bool hasLinkInCache(const QString& path)
{
  const QString root = QDir::cleanPath(updatesDir().absolutePath());
  const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The prefix test includes the slash, so /c/updates2 does not pass as inside /c/updates.
  if (target != root && !target.startsWith(root + QLatin1Char('/')))
    return true;
  QString current = root;
  // For root /c/updates and target /c/updates/1.2/packages/x, the parts are 1.2, packages and x.
  // Step i = -1 checks the root itself, and each later step checks one longer prefix.
  const QStringList parts = target.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (int i = -1; i < parts.size(); ++i)
  {
    if (i >= 0)
      current += QLatin1Char('/') + parts[i];
    if (QFileInfo(current).isSymLink())
      return true;
  }
  return false;
}
