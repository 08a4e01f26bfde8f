#include "app/SingleInstanceLock.h"

#include "core/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <sys/stat.h>

namespace
{
constexpr int kLockTimeoutMs = 100;
// An empty or unreadable lock younger than this may be one that another start is writing now.
constexpr qint64 kWritingGraceMs = 2000;

// Lives until the process ends; main ends the process without running destructors.
QLockFile* heldLock = nullptr;

// Looks at a lock file that is in the way before the lock is tried: a lock naming no process is
// removed, one the program cannot judge is a problem to report. Answers the problem, or empty.
QString inspectLock(const QString& path)
{
  struct stat status = {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
    return QString();
  if (!S_ISREG(status.st_mode))
    return QStringLiteral("The lock file %1 is not a regular file; remove it to start the program.").arg(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("The lock file %1 cannot be read (%2); remove it to start the program.")
      .arg(path, file.errorString());
  const QList<QByteArray> lines = file.read(4096).split('\n');
  file.close();

  bool isNumber = false;
  const qint64 pid = lines.value(0).trimmed().toLongLong(&isNumber);
  if (!isNumber || pid <= 0)
  {
    const qint64 age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= kWritingGraceMs && !QFile::remove(path))
      return QStringLiteral("The lock file %1 names no process and cannot be removed; remove it to start the "
                            "program.")
        .arg(path);
    return QString();
  }
  const QString host = QString::fromUtf8(lines.value(2).trimmed());
  if (!host.isEmpty() && host != QSysInfo::machineHostName())
    return QStringLiteral("The lock file %1 is held by process %2 on the host %3; remove it to start the program "
                          "here.")
      .arg(path, QString::number(pid), host);
  return QString();
}
}  // namespace

bool acquireSingleInstanceLock(QString* problem)
{
  const QString dir = userDataDir();
  if (!makePrivateFolder(dir))
    return false;
  const QString path = QStringLiteral("%1/highlander.lock").arg(dir);
  const QString found = inspectLock(path);
  if (!found.isEmpty())
  {
    if (problem)
      *problem = found;
    return false;
  }
  auto* lock = new QLockFile(path);
  // Never stale by age: only an owner that no longer runs gives the lock up.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(kLockTimeoutMs))
  {
    delete lock;
    return false;
  }
  heldLock = lock;
  return true;
}

void releaseSingleInstanceLock()
{
  if (heldLock)
    heldLock->unlock();
  delete heldLock;
  heldLock = nullptr;
}
