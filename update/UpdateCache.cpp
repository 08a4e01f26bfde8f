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
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
         && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

QStringList cachedReleaseNames()
{
  return updatesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

bool removeCacheEntry(const QString& path)
{
  const QFileInfo info(path);
  // QDir::removeRecursively on a linked folder would empty the link's target before failing on
  // the link itself; inside a folder it already removes links as links.
  if (info.isSymLink() || !info.isDir())
    return QFile::remove(path);
  return QDir(path).removeRecursively();
}
