/*
 * Resolves the program's folders and files: each getter reads its environment override anew and
 * otherwise falls back to Qt's standard locations or a folder built from them. readEnv is the only
 * way in to the environment and tells an unset variable from an empty one. applicationDir prefers
 * /proc/self/exe and falls back to the path stored by setProgramPath under the mutex.
 */
#include "core/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace
{
// Set once at the start of main; read from any thread.
QMutex programPathMutex;
QString programPath;

// The variable's value when it exists (even empty), else nothing. One read under Qt's
// environment lock, so a concurrent putEnv cannot tear it.
bool readEnv(const char* name, QString& value)
{
  const QByteArray raw = qgetenv(name);
  // Null only for an unset variable; a set but empty one comes back as an empty value.
  if (raw.isNull())
    return false;
  value = QString::fromUtf8(raw);
  return true;
}

QString envOr(const char* name, const QString& fallback)
{
  QString value;
  return readEnv(name, value) ? value : fallback;
}
}  // namespace

void setProgramPath(const QString& path)
{
  QMutexLocker lock(&programPathMutex);
  programPath = path;
}

QString applicationDir()
{
  // The program's real location, so that a start from PATH or through a symlink still finds
  // the files installed beside it.
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  if (!self.isEmpty())
    return QFileInfo(self).absolutePath();

  QString path;
  {
    QMutexLocker lock(&programPathMutex);
    path = programPath;
  }
  // A relative start path is taken from the current folder: "bin/dorv" run from /home/u gives
  // /home/u/bin/dorv, whose folder /home/u/bin is returned.
  if (QFileInfo(path).isRelative())
    path = QStringLiteral("%1/%2").arg(QDir::currentPath(), path);
  return QFileInfo(path).path();
}

QString userDataDir()
{
  return envOr("DORV_USERDATA_DIR", QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString cacheDir()
{
  return envOr("DORV_CACHE_DIR", QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

QString logDir()
{
  QString value;
  // With DORV_LOG_DIR unset and the data folder /d, logs go to /d/Logs; DORV_LOG_DIR set but empty
  // gives an empty path.
  return readEnv("DORV_LOG_DIR", value) ? value : QStringLiteral("%1/Logs").arg(userDataDir());
}

QString storageIniPath()
{
  QString folder;
  if (!readEnv("DORV_STORAGE_INI_DIR", folder))
    folder = userDataDir();
  return QStringLiteral("%1/dorv.ini").arg(folder);
}

QString resourcePath(const QString& name)
{
  // The copy beside the program wins over DORV_RESOURCE_PATH; an empty string means neither place
  // has it.
  const QString besideProgram = QStringLiteral("%1/%2").arg(applicationDir(), name);
  if (QFileInfo::exists(besideProgram))
    return besideProgram;
  QString folder;
  if (readEnv("DORV_RESOURCE_PATH", folder))
  {
    const QString candidate = QStringLiteral("%1/%2").arg(folder, name);
    if (QFileInfo::exists(candidate))
      return candidate;
  }
  return QString();
}

QDir cacheDirectory()
{
  return QDir(cacheDir());
}

QDir updatesDir()
{
  return QDir(cacheDirectory().filePath(QStringLiteral("updates")));
}

QDir updateDir(const QString& version)
{
  return QDir(updatesDir().filePath(version));
}

QDir packagesDir(const QString& version)
{
  return QDir(updateDir(version).filePath(QStringLiteral("packages")));
}

bool makePrivateFolder(const QString& path)
{
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList missing;
  // Climbs toward "/" collecting the folders that do not exist, outermost first: /a/b/c with only
  // /a present gives /a/b, then /a/b/c.
  for (QString folder = absolute; !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
  {
    missing.prepend(folder);
    if (folder == QFileInfo(folder).path())
      break;
  }
  for (const QString& folder : missing)
  {
    // EEXIST is accepted for a folder made meanwhile; the isDir check below still refuses a file
    // in its place.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return QFileInfo(absolute).isDir();
}
