#pragma once
// The updater's worker: one release check per doCheck through a fresh UpdateFetcher, and the
// hand-over of a valid release to the downloader. It logs the outcome of each check and the
// downloads' progress and result.
//
// Threads: made on the GUI thread, then moved to the manager's worker thread when updates are on;
// doCheck, the fetchers, the downloader and the network manager all run there. The installer is
// its child but stateless, and is called on the GUI thread at start. Settings are read through
// the store's own lock.

#include "bridge/ResponseCode.h"
#include "update/UpdateEndpoint.h"

#include <QDomElement>
#include <QObject>
#include <QString>

#include <memory>

class Settings;
class UpdateDownloader;
class UpdateFetcher;
class UpdateInstaller;

class UpdateWorker : public QObject
{
  Q_OBJECT
public:
  UpdateWorker(const QString& serviceAddress, std::weak_ptr<Settings> settings, int transferTimeoutMs,
               int checkDeadlineMs = UpdateEndpoint::DefaultCheckDeadlineMs,
               qint64 maxPackageBytes = UpdateEndpoint::DefaultMaxPackageBytes);
  ~UpdateWorker() override;

  UpdateDownloader* downloader() const { return m_downloader; }
  UpdateInstaller* installer() const { return m_installer; }

public Q_SLOTS:
  void doCheck(QString accessToken);

private:
  int channel() const;
  void onFetchFinished(UpdateFetcher* fetcher, ResponseCode code, const QDomElement& release);
  void logDownloadProgress(int downloadIndex, int downloadsTotal, qint64 bytesReceived, qint64 bytesTotal);
  void logDownloadsFinished(ResponseCode code);

  UpdateEndpoint m_endpoint;  // outlives the downloader, which the destructor deletes first
  std::weak_ptr<Settings> m_settings;
  UpdateDownloader* m_downloader;  // Qt child
  UpdateInstaller* m_installer;    // Qt child
};
