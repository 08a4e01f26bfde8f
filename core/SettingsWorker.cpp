/*
 * Carries out the store's writes on the settings thread. write asks the snapshot callable for the
 * latest state, writeWhole puts it into a fresh temporary file beside the target and renames that
 * over the target, and write logs only when the outcome changes between failing and succeeding.
 * m_lastWriteFailed and m_lockReported persist across calls, so each condition is logged once per
 * run rather than on every write. finish does one last write, then stops the thread's event loop.
 */
#include "core/SettingsWorker.h"

#include "core/Log.h"
#include "core/SettingsKeys.h"

#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kLockWaitMs = 1000;

// fsync needs a descriptor, so the file is opened read-only just for the flush; a failed open or
// sync answers false.
bool flushToDisk(const QByteArray& path)
{
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

SettingsWorker::SettingsWorker(const QString& target, bool keepTargetMode, Snapshot snapshot)
  : m_target(target), m_keepTargetMode(keepTargetMode), m_snapshot(std::move(snapshot))
{
}

SettingsWorker::~SettingsWorker() = default;

void SettingsWorker::write()
{
  // No value means no change waits: nothing is written, and the failure state and its log stay as
  // they were.
  const std::optional<QMap<QString, QVariant>> values = m_snapshot();
  if (!values)
    return;
  const bool failed = !writeWhole(*values);
  if (failed && !m_lastWriteFailed)
    logError("[Settings] Could not write the settings file %s.", m_target);
  else if (!failed && m_lastWriteFailed)
    logInfo("[Settings] The settings file %s is written again.", m_target);
  m_lastWriteFailed = failed;
}

bool SettingsWorker::writeWhole(const QMap<QString, QVariant>& values)
{
  QLockFile lock(m_target + QStringLiteral(".lock"));
  const bool locked = lock.tryLock(kLockWaitMs);
  if (!locked && !m_lockReported)
    logError("[Settings] The lock %s.lock of the settings file stays taken; writing without it.", m_target);
  // Cleared after a successful lock, so a lock that stays taken later is reported again.
  m_lockReported = !locked;

  // mkstemp replaces the six X's in place and creates the file, so the temporary sits in the
  // target's folder and the rename stays on one file system.
  QByteArray temporary = QFile::encodeName(m_target + QStringLiteral(".XXXXXX"));
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    return false;
  ::close(fd);
  const QString temporaryName = QFile::decodeName(temporary);
  bool ok = false;
  {
    QSettings file(temporaryName, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      file.setValue(it.key(), it.value());
    if (!values.contains(SettingsKeys::version))
      file.setValue(SettingsKeys::version, SettingsKeys::version.defaultValue());
    file.sync();
    ok = file.status() == QSettings::NoError;
  }
  // For a link's target, its permission bits (07777 keeps setuid, setgid and sticky); otherwise,
  // or when stat fails, 0600.
  mode_t mode = 0600;
  struct stat status = {};
  if (m_keepTargetMode && ::stat(QFile::encodeName(m_target).constData(), &status) == 0)
    mode = status.st_mode & 07777;
  ok = ok && ::chmod(temporary.constData(), mode) == 0 && flushToDisk(temporary) &&
       ::rename(temporary.constData(), QFile::encodeName(m_target).constData()) == 0;
  // Any failed step removes the temporary file, so no stray copies accumulate beside the target.
  if (!ok)
    ::unlink(temporary.constData());
  return ok;
}

void SettingsWorker::finish()
{
  write();
  QThread::currentThread()->quit();
}
