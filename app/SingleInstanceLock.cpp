#include "app/SingleInstanceLock.h"

#include "core/Paths.h"

#include <QDir>
#include <QLockFile>

namespace
{
constexpr int kLockTimeoutMs = 100;

// Lives until the process ends; main ends the process without running destructors.
QLockFile* heldLock = nullptr;
}  // namespace

bool acquireSingleInstanceLock()
{
  const QString dir = userDataDir();
  if (!QDir().mkpath(dir))
    return false;
  auto* lock = new QLockFile(QStringLiteral("%1/highlander.lock").arg(dir));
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
}
