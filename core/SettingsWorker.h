#pragma once
// Writes the settings file on the settings thread: each write is the whole latest state of the
// store, so a burst of changes becomes one rewrite, the file never lags more than one write behind
// and memory stays bounded.
//
// A write goes through a temporary file beside the file (mode 0600, or the mode of a symbolic
// link's target, which keeps its own), flushed to the disk and renamed over it, and always holds
// "version". It first takes the lock file that QSettings uses for the file, waiting at most a
// second: a lock that stays taken (a folder in its place, a stale lock naming a reused process)
// is reported once as an Error and the write goes on without it. The status logged is that of
// each write: a failure is reported when writes start failing, and "written again" when one
// succeeds after failures.
//
// Threads: created on the constructing thread and moved to the settings thread before the thread
// starts. write and finish run there only (queued); the snapshot callable is called there and
// takes the store's mutex.

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class SettingsWorker : public QObject
{
  Q_OBJECT
public:
  using Snapshot = std::function<std::optional<QMap<QString, QVariant>>()>;

  // target: the file to write (a symbolic link's target when the file is a link, and then
  // keepTargetMode). snapshot answers the state to write and marks it taken, or nothing when no
  // change waits.
  SettingsWorker(const QString& target, bool keepTargetMode, Snapshot snapshot);
  ~SettingsWorker() override;

public Q_SLOTS:
  // Writes the latest state whole, when a change waits.
  void write();
  // Queued behind every write asked for before it: writes what is left and ends the settings
  // thread's event loop.
  void finish();

private:
  bool writeWhole(const QMap<QString, QVariant>& values);

  const QString m_target;
  const bool m_keepTargetMode;
  const Snapshot m_snapshot;
  bool m_lastWriteFailed = false;
  bool m_lockReported = false;
};
