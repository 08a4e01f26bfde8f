#pragma once
// The self-updater: checks the update service's release feed a while after it is made and then
// at a fixed interval, hands valid releases to the worker's downloader, and at start installs a
// cached newer release or cleans up old ones. The page's access token travels with every check.
//
// Updates are on unless "debug/disableUpdater" says otherwise or the system is older than
// Windows 10; that is decided once, when the manager is made. Checks need a usable service
// address as well (https, or http to a loopback host): without one there is no worker thread
// and no timer, while a verified cached release still installs.
//
// Threads: made, used and destroyed on the GUI thread; the token, the timer and lastCheck belong
// to it. The worker lives on workerThread (or stays on the GUI thread, idle, when checks are
// off); check() reaches it as a queued call carrying a copy of the token. installCachedUpdate and
// cleanupCachedUpdates call the stateless installer directly, before the first check can run.

#include "bridge/BridgeServices.h"
#include "update/UpdateEndpoint.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class QTimer;
class Settings;
class UpdateWorker;

struct UpdateTimings
{
  int firstCheckMs = 60000;
  int checkIntervalMs = 10800000;
  int transferTimeoutMs = 60000;  // a check or download that receives nothing for this long ends
  int checkDeadlineMs = UpdateEndpoint::DefaultCheckDeadlineMs;     // a check not finished by then ends (1600)
  qint64 maxPackageBytes = UpdateEndpoint::DefaultMaxPackageBytes;  // a download over this size ends (1501)
};

class UpdateManager : public UpdaterService
{
  Q_OBJECT
public:
  UpdateManager(const QString& serviceAddress, std::weak_ptr<Settings> settings, UpdateTimings timings = {});
  // Stops the worker thread (the worker and its downloads go on that thread first).
  ~UpdateManager() override;

  // The program's manager, made on first use with the build's service address and the program's
  // settings store; a process-wide copy keeps it to the end of the process. Later calls ignore
  // their argument.
  static std::shared_ptr<UpdateManager> instance(std::weak_ptr<Settings> settings);

  void setAccessToken(const QString& token) override;
  bool isEnabled() const;
  // Whether the worker thread runs and the check timer is set.
  bool isChecking() const { return m_workerThread != nullptr; }

  bool installCachedUpdate();
  void cleanupCachedUpdates();

Q_SIGNALS:
  void check(QString accessToken);

private:
  void onTimerTick();

  std::weak_ptr<Settings> m_settings;
  UpdateTimings m_timings;
  QString m_accessToken;
  QDateTime m_lastCheck;
  std::unique_ptr<QTimer> m_checkTimer;
  std::unique_ptr<UpdateWorker> m_worker;
  std::unique_ptr<QThread> m_workerThread;  // null while checks are off
};
