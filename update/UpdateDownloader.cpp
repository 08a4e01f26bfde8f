/*
 * Fetches one release into the update cache as a sequence of UpdateDownload objects. download
 * picks the package, makes the release's packages folder and writes release.xml. It then queues
 * the manifest, when there is one, ahead of the package file and starts the first download. Each
 * finish either starts the next download on success, or, on a failure or after the last, removes
 * the whole list and emits finish with that code. m_current indexes the running download and is -1
 * when none runs.
 */
#include "update/UpdateDownloader.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "update/UpdateCache.h"
#include "update/UpdateDownload.h"

#include <QDir>
#include <QDomDocument>
#include <QSaveFile>

UpdateDownloader::UpdateDownloader(UpdateEndpoint& endpoint, QObject* parent) : QObject(parent), m_endpoint(endpoint)
{
}

UpdateDownloader::~UpdateDownloader()
{
  // Disconnected before the list is cleared: a running download emits finish while it is
  // destroyed, and it must not call back into this downloader.
  for (const auto& download : m_downloads)
    disconnect(download.get(), nullptr, this, nullptr);
  m_downloads.clear();
}

bool UpdateDownloader::download(const QDomElement& release)
{
  ScopedLogContext context("UpdateDownloader");
  // Chosen before the busy check, but nothing is written to disk before it.
  const QDomElement package = choosePackage(release);
  const QString version = release.attribute(QStringLiteral("version"));
  if (isBusy())
  {
    logWarning("Already downloading another release");
    return false;
  }
  // The link check runs before the folder is made and again after, so a link found at either point
  // refuses the release.
  const QDir packages = packagesDir(version);
  // A link in the cache would lead the folders and files made below outside it.
  if (hasLinkInCache(packages.path()) || !makePrivateFolder(packages.path()) || hasLinkInCache(packages.path()))
  {
    logWarning("Cannot create download destination directory");
    return false;
  }
  // release.xml lies in the release folder, one level above packages.
  const QString recordPath = updateDir(version).filePath(QStringLiteral("release.xml"));
  if (hasLinkInCache(recordPath) || !writeReleaseRecord(release, package, recordPath))
  {
    logWarning("Cannot write release XML file");
    return false;
  }

  const QString manifest = package.attribute(QStringLiteral("manifest"));
  const QString manifestHash = package.attribute(QStringLiteral("manifestHash"));
  if (!manifest.isEmpty() && !manifestHash.isEmpty())
    addDownload(manifest, packages.filePath(QStringLiteral("manifest.xml.bz2")), manifestHash);
  // The package file is always added, so the list is never empty and front() below has an element.
  addDownload(package.attribute(QStringLiteral("file")),
              packages.filePath(package.attribute(QStringLiteral("fileName"))),
              package.attribute(QStringLiteral("fileHash")));

  Q_EMIT start();
  m_current = 0;
  // startDownload may emit finish before it returns, on a link or a destination that cannot be
  // opened. That finish reaches onDownloadFinished, which clears the list and sets m_current to
  // -1.
  m_downloads.front()->startDownload();
  // The first download may already have ended the sequence (its destination could not be opened).
  return isBusy();
}

bool UpdateDownloader::writeReleaseRecord(const QDomElement& release, const QDomElement& package, const QString& path)
{
  QDomDocument document;
  // A shallow import copies the release's attributes without its children, and a deep import then
  // adds the chosen package, so the record holds that one package.
  QDomElement record = document.importNode(release, false).toElement();
  record.appendChild(document.importNode(package, true));
  document.appendChild(record);

  // Written whole or not at all: a crash never leaves half a record behind.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    return false;
  file.write(document.toByteArray(-1));
  return file.commit();
}

QDomElement UpdateDownloader::choosePackage(const QDomElement& release)
{
  QDomElement delta;
  QDomElement full;
  for (QDomElement child = release.firstChildElement(QStringLiteral("Package")); !child.isNull();
       child = child.nextSiblingElement(QStringLiteral("Package")))
  {
    // The last package of each kind wins, and a delta is preferred over a full one; with no
    // Package children the result is a null element.
    if (child.attribute(QStringLiteral("delta")) == QLatin1String("true"))
      delta = child;
    else
      full = child;
  }
  return delta.isNull() ? full : delta;
}

void UpdateDownloader::addDownload(const QString& urlPath, const QString& destination, const QString& expectedHash)
{
  auto download = std::make_unique<UpdateDownload>(m_endpoint, urlPath, destination, expectedHash);
  connect(download.get(), &UpdateDownload::progress, this, &UpdateDownloader::onDownloadProgress);
  connect(download.get(), &UpdateDownload::finish, this, &UpdateDownloader::onDownloadFinished);
  m_downloads.push_back(std::move(download));
}

void UpdateDownloader::cancel()
{
  // The bounds check also covers -1, when nothing runs.
  if (m_current >= 0 && m_current < int(m_downloads.size()))
    m_downloads[size_t(m_current)]->abort();
}

void UpdateDownloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
  // The index is 1-based, e.g. 2 of 2 for the package after a manifest.
  Q_EMIT progress(m_current + 1, int(m_downloads.size()), bytesReceived, bytesTotal);
}

void UpdateDownloader::onDownloadFinished(ResponseCode code)
{
  // Only a success advances. A failed manifest ends the sequence without starting the package.
  if (code == ResponseCode::Success && m_current + 1 < int(m_downloads.size()))
  {
    ++m_current;
    m_downloads[size_t(m_current)]->startDownload();
    return;
  }
  // The finishing download is still delivering this signal: the list goes from the event loop.
  for (auto& download : m_downloads)
  {
    disconnect(download.get(), nullptr, this, nullptr);
    // release() gives up ownership first, so clear() does not delete the object still emitting;
    // deleteLater frees it from the event loop.
    download.release()->deleteLater();
  }
  m_downloads.clear();
  m_current = -1;
  Q_EMIT finish(code);
}
