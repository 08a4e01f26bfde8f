/*
 * Runs the updater on the GUI thread. The constructor checks whether updates are enabled and
 * whether the service address is usable, and only when both hold does it start the worker thread
 * and the check timer. Each timer tick emits check with the current token, and that emit reaches
 * the worker as a queued call. At start, installCachedUpdate installs the newest cached release
 * through the worker's installer, and cleanupCachedUpdates removes old cached releases. The
 * destructor deletes the worker on its own thread before it stops that thread.
 */
#include "update/UpdateManager.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "core/Version.h"
#include "platform/win32/SystemVersion.h"
#include "update/UpdateCache.h"
#include "update/UpdateEndpoint.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateWorker.h"

#include <QDir>
#include <QDomElement>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace
{
constexpr ULONG RequiredWindowsMajor = 10;
}  // namespace

UpdateManager::UpdateManager(const QString& serviceAddress, std::weak_ptr<Settings> settings, UpdateTimings timings)
  : m_settings(settings), m_timings(timings), m_lastCheck(QDateTime::currentDateTimeUtc()),
    m_checkTimer(std::make_unique<QTimer>()),
    m_worker(std::make_unique<UpdateWorker>(serviceAddress, settings, timings.transferTimeoutMs,
                                            timings.checkDeadlineMs, timings.maxPackageBytes))
{
  ScopedLogContext context("UpdateManager");
  logInfo("Creating update manager");
  // When updates are off, no thread or timer starts: isChecking stays false and the worker stays
  // idle on this thread.
  if (!isEnabled())
    return;
  QString why;
  if (!UpdateEndpoint::isUsableAddress(serviceAddress, &why))
  {
    if (serviceAddress.isEmpty())
      logInfo("No update service address: update checks are off");
    else
      logWarning("Update service address %s refused (%s): update checks are off", serviceAddress, why);
    return;
  }

  m_workerThread = std::make_unique<QThread>();
  m_workerThread->setObjectName(QStringLiteral("UpdateWorker"));
  // The worker's Qt children, the downloader and the installer, move with it.
  m_worker->moveToThread(m_workerThread.get());
  m_workerThread->start(QThread::InheritPriority);
  // The sender lives on the GUI thread and the receiver on the worker thread, so this automatic
  // connection is queued and doCheck gets its own copy of the token.
  connect(this, &UpdateManager::check, m_worker.get(), &UpdateWorker::doCheck);
  // The timer belongs to this thread, so a direct call runs onTimerTick here, where the token and
  // m_lastCheck belong.
  connect(
    m_checkTimer.get(), &QTimer::timeout, m_checkTimer.get(), [this] { onTimerTick(); }, Qt::DirectConnection);
  // The timer repeats: with the default timings it first fires after 60000 ms, and onTimerTick
  // then switches it to every 10800000 ms.
  m_checkTimer->start(m_timings.firstCheckMs);
}

UpdateManager::~UpdateManager()
{
  m_checkTimer->stop();
  if (m_workerThread)
  {
    // The worker, its downloads and its network manager belong to the worker thread: they go
    // there, then the thread stops.
    UpdateWorker* worker = m_worker.release();
    // Blocks until the worker thread has deleted the worker, so this destructor must not run on
    // that thread. The worker is released first so that the unique_ptr does not delete it a second
    // time here.
    QMetaObject::invokeMethod(
      worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_workerThread->quit();
    m_workerThread->wait();
  }
}

std::shared_ptr<UpdateManager> UpdateManager::instance(std::weak_ptr<Settings> settings)
{
  // The heap copy is never freed, so the manager lives to the end of the process. Only the first
  // call's settings are used.
  static auto* const manager = new std::shared_ptr<UpdateManager>(
    std::make_shared<UpdateManager>(QStringLiteral(DORV_UPDATE_SERVICE_URL), std::move(settings)));
  return *manager;
}

void UpdateManager::setAccessToken(const QString& token)
{
  m_accessToken = token;
}

bool UpdateManager::isEnabled() const
{
  const std::shared_ptr<Settings> settings = m_settings.lock();
  if (settings && settings->get(SettingsKeys::disableUpdater).toBool())
  {
    logInfo("Disabled by debug setting");
    return false;
  }
  RTL_OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // When the call fails, major is 0, which is below 10, so updates are disabled.
  const ULONG major = RtlGetVersion(&version) == STATUS_SUCCESS ? version.dwMajorVersion : 0;
  if (major >= RequiredWindowsMajor)
    return true;
  logInfo("Disabled on Windows %d; version %d required", major, RequiredWindowsMajor);
  return false;
}

void UpdateManager::onTimerTick()
{
  ScopedLogContext context("UpdateManager");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  logInfo("It has gone %d seconds since last update check.", qint64(m_lastCheck.secsTo(now)));
  m_lastCheck = now;
  m_checkTimer->setInterval(m_timings.checkIntervalMs);
  Q_EMIT check(m_accessToken);
}

bool UpdateManager::installCachedUpdate()
{
  ScopedLogContext context("UpdateManager");
  logInfo("Looking for cached update");
  if (!isEnabled())
    return false;
  const QDomElement release = m_worker->installer()->findCachedRelease();
  // Short-circuits: install runs only when a release was found, while the element is still valid.
  return !release.isNull() && m_worker->installer()->install(release);
}

void UpdateManager::cleanupCachedUpdates()
{
  ScopedLogContext context("UpdateManager");
  logDebug("Cleaning up old cached updates");
  if (!hasCacheFolder())
  {
    logWarning("No cache folder: old cached updates stay");
    return;
  }
  QStringList old;
  for (const QString& name : cachedReleaseNames())
  {
    if (!isNewerThanBuild(name))
      old << name;
  }
  // Only old releases, those not newer than the build, count here. The three with the highest sort
  // keys always stay.
  if (old.size() <= 3)
  {
    logDebug("3 or fewer old versions are present, skipping");
    return;
  }
  // Equal keys keep their listing order. With five old releases, indices 0 and 1 are removed after
  // the sort and the top three stay.
  std::stable_sort(old.begin(), old.end(),
                   [](const QString& a, const QString& b) { return versionSortKey(a) < versionSortKey(b); });
  // Removed through the folder's own descriptor: a folder another account may write is left alone.
  const Descriptor updates = openUpdatesFolder();
  if (!updates.isValid())
  {
    logWarning("Old cached updates stay: %s is not this user's alone", updatesDir().path());
    return;
  }
  for (int i = 0; i < old.size() - 3; ++i)
  {
    logDebug("Removing %s", old[i]);
    removeCacheEntry(updates.get(), old[i]);  // a failure leaves that folder and goes on
  }
}
