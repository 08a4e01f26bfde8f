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

bool removeCacheEntry(const QString& path)
{
  const QFileInfo info(path);
  // QDir::removeRecursively on a linked folder would empty the link's target before failing on
  // the link itself; inside a folder it already removes links as links.
  if (info.isSymLink() || !info.isDir())
    return QFile::remove(path);
  return QDir(path).removeRecursively();
}

bool hasLinkInCache(const QString& path)
{
  const QString root = QDir::cleanPath(updatesDir().absolutePath());
  const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (target != root && !target.startsWith(root + QLatin1Char('/')))
    return true;
  QString current = root;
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
