#pragma once
// Stores a release in the update cache: writes its "release.xml" (the Release's attributes and
// the chosen Package), then downloads the manifest (when the Package names one with its hash) and
// the package strictly one after the other. A failed download ends the sequence with its code;
// finish reports each sequence once. Nothing is made or written through a symbolic link in the
// cache: a release whose folders or record would be reached through one is refused.
//
// Threads: lives on the worker thread with its endpoint and downloads; every connection among
// them is direct.

#include "bridge/ResponseCode.h"

#include <QDomElement>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class UpdateDownload;
class UpdateEndpoint;

class UpdateDownloader : public QObject
{
  Q_OBJECT
public:
  UpdateDownloader(UpdateEndpoint& endpoint, QObject* parent);
  // Running downloads end with 1504, which no longer reaches this downloader.
  ~UpdateDownloader() override;

  // True when "release.xml" was written and the downloads are running; their outcome follows
  // through finish. False when the release was refused, or when its sequence already ended
  // before this returned (finish has then been emitted).
  bool download(const QDomElement& release);
  // The last Package whose "delta" is exactly "true"; without one, the last Package.
  static QDomElement choosePackage(const QDomElement& release);
  void addDownload(const QString& urlPath, const QString& destination, const QString& expectedHash);
  void cancel();
  bool isBusy() const { return !m_downloads.empty(); }

Q_SIGNALS:
  void start();
  void progress(int downloadIndex, int downloadsTotal, qint64 bytesReceived, qint64 bytesTotal);
  void finish(ResponseCode code);

private Q_SLOTS:
  void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void onDownloadFinished(ResponseCode code);

private:
  bool writeReleaseRecord(const QDomElement& release, const QDomElement& package, const QString& path);

  UpdateEndpoint& m_endpoint;
  std::vector<std::unique_ptr<UpdateDownload>> m_downloads;  // the running sequence; empty while idle
  int m_current = -1;
};
