/*
 * Runs one release check per doCheck. Each check gets a fresh UpdateFetcher reading the channel
 * from settings, and when it finishes, a non-null release goes to the downloader. Download
 * progress and the end of the downloads are only logged. The fetchers and the downloader all use
 * m_endpoint, which must outlive them.
 */
#include "update/UpdateWorker.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateFetcher.h"
#include "update/UpdateInstaller.h"

#include <cmath>

// m_endpoint is declared first, so it is built before the downloader that takes it. The installer
// gets the same package cap as the downloads.
UpdateWorker::UpdateWorker(const QString& serviceAddress, std::weak_ptr<Settings> settings, int transferTimeoutMs,
                           int checkDeadlineMs, qint64 maxPackageBytes)
  : m_endpoint(serviceAddress, transferTimeoutMs, checkDeadlineMs, maxPackageBytes), m_settings(std::move(settings)),
    m_downloader(new UpdateDownloader(m_endpoint, this)), m_installer(new UpdateInstaller(this, maxPackageBytes))
{
  // Direct calls with the downloader as context: the lambdas run on the emitting thread and
  // disconnect when the downloader goes.
  connect(
    m_downloader, &UpdateDownloader::progress, m_downloader,
    [this](int index, int total, qint64 received, qint64 bytes) { logDownloadProgress(index, total, received, bytes); },
    Qt::DirectConnection);
  connect(
    m_downloader, &UpdateDownloader::finish, m_downloader, [this](ResponseCode code) { logDownloadsFinished(code); },
    Qt::DirectConnection);
}

UpdateWorker::~UpdateWorker()
{
  // Before the endpoint goes: the downloads hold its network manager's replies.
  delete m_downloader;
  m_downloader = nullptr;
}

int UpdateWorker::channel() const
{
  const std::shared_ptr<Settings> settings = m_settings.lock();
  const QString text = settings ? settings->get(SettingsKeys::updateChannel).toString() : QString();
  // A missing or empty setting gives channel 0, and so does text that is not a decimal number: "2"
  // gives 2, "beta" gives 0.
  return text.isEmpty() ? 0 : text.toInt(nullptr, 10);
}

void UpdateWorker::doCheck(QString accessToken)
{
  // Each check has its own fetcher, a child of the worker, so overlapping checks share no state.
  auto* fetcher = new UpdateFetcher(m_endpoint, this);
  connect(
    fetcher, &UpdateFetcher::finish, fetcher,
    [this, fetcher](ResponseCode code, const QDomElement& release) { onFetchFinished(fetcher, code, release); },
    Qt::DirectConnection);
  fetcher->fetch(channel(), accessToken);
}

void UpdateWorker::onFetchFinished(UpdateFetcher* fetcher, ResponseCode code, const QDomElement& release)
{
  ScopedLogContext context("UpdateManager");
  // Deferred, because this runs inside the fetcher's own finish signal.
  fetcher->deleteLater();
  if (code != ResponseCode::Success)
  {
    logWarning("Fetching latest release failed: %d", toInt(code));
    return;
  }
  if (release.isNull())
  {
    logInfo("No newer release available");
    return;
  }
  const QString version = release.attribute(QStringLiteral("version"));
  // True only while the downloads run; they report later through the downloader's finish.
  if (m_downloader->download(release))
    logInfo("Downloaded: %s", version);
  else
    logWarning("Unable to download: %s", version);
}

void UpdateWorker::logDownloadProgress(int downloadIndex, int downloadsTotal, qint64 bytesReceived, qint64 bytesTotal)
{
  ScopedLogContext context("UpdateManager");
  // An unknown total (-1) and an empty file (0) both show 0 %.
  const int percent = bytesTotal <= 0 ? 0 : int(std::lround(float(bytesReceived) / float(bytesTotal) * 100.0f));
  logInfo("Download %d of %d progress %d of %d bytes (%d%%)", downloadIndex, downloadsTotal, bytesReceived, bytesTotal,
          percent);
}

void UpdateWorker::logDownloadsFinished(ResponseCode code)
{
  ScopedLogContext context("UpdateManager");
  logInfo("Download(s) finished (code: %d)", toInt(code));
}
