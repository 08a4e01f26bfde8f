#include "cdm/CdmDownload.h"

#include "cdm/CdmInstall.h"
#include "cdm/CdmTransfer.h"
#include "core/AddressCheck.h"
#include "core/Log.h"
#include "core/ReplyGuard.h"
#include "core/ZipExtractor.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
const QString kVersionListPath = QStringLiteral("/widevine-cdm/versions.txt");
const QString kArchivePath = QStringLiteral("/edgedl/widevine-cdm/%1.zip");
// The list is a few lines of version numbers.
constexpr qint64 kMaxListBytes = 64 * 1024;
// The module's archive is a few MiB to a few tens of MiB; 64 MiB leaves it room to grow and is the
// cap the codec download keeps for its archives.
constexpr qint64 kMaxArchiveBytes = 64 * 1024 * 1024;

// Why the address may not serve the module, or an empty text when it may.
QString addressRefusal(const QString& address)
{
  return addressRefusalText(checkFetchAddress(address), QStringLiteral("download address"));
}

// Why the service may not be used (its first refused address), or an empty text when it may.
QString serviceRefusal(const CdmDownloadService& service)
{
  for (const QString& address : {service.versionListBase, service.archiveBase})
    if (const QString refusal = addressRefusal(address); !refusal.isEmpty())
      return refusal;
  return QString();
}

QUrl urlWithPath(const QString& base, const QString& path)
{
  QUrl url(base, QUrl::StrictMode);
  url.setQuery(QString());
  url.setFragment(QString());
  url.setPath(url.path() + path, QUrl::StrictMode);
  return url;
}

struct Fetched
{
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString refusal;  // why the transfer was stopped (see cdm/CdmTransfer.h), empty when it was not
  bool sinkFailed = false;
  // The transfer ended at a redirect from https down to plain http, which is never followed: it
  // ends with that redirect's status like any other answer outside 200 to 299.
  bool downgraded = false;
};

// Whether the hop answered with a redirect from https to a plain http address.
bool redirectsDown(const QNetworkReply& hop)
{
  const int status = hop.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray location = hop.rawHeader("Location");
  if (status < 300 || status > 399 || location.isEmpty() ||
      hop.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return false;
  const QUrl target = hop.url().resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
  return target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

// A guarded GET whose body goes to the sink as it arrives; it ends with its reply: finished,
// stalled, over its time or over maxBytes.
Fetched fetch(QNetworkAccessManager& network, const QUrl& url, const CdmDownloadService& service, qint64 maxBytes,
              const CdmTransfer::Sink& sink)
{
  QNetworkRequest request(url);
  request.setTransferTimeout(service.stallTimeoutMs);
  GuardedReply reply(network, request, maxBytes);
  CdmTransfer transfer(reply, maxBytes, sink);
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &reply, &GuardedReply::abort);
  QObject::connect(&reply, &GuardedReply::finished, &loop, &QEventLoop::quit);
  if (!reply.isFinished())
  {
    deadline.start(service.requestTimeoutMs);
    loop.exec();
  }
  transfer.finish();
  Fetched fetched;
  fetched.status = reply.reply().attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  fetched.error = reply.reply().error();
  fetched.refusal = transfer.refusal();
  fetched.sinkFailed = transfer.sinkFailed();
  fetched.downgraded = !fetched.refusal.isEmpty() && redirectsDown(reply.reply());
  return fetched;
}

bool isSuccess(int status)
{
  return status >= 200 && status <= 299;
}

// The newest counting line of the list: exactly a version whose second number is 10, once
// trimmed. Among equal versions the first line wins.
std::pair<CdmVersion, QString> bestListedVersion(const QByteArray& list)
{
  std::pair<CdmVersion, QString> best;
  for (const QString& rawLine : QString::fromUtf8(list).split(QLatin1Char('\n')))
  {
    const QString line = rawLine.trimmed();
    const CdmVersion version = cdmVersionFromText(line);
    if (version.valid && version > best.first)
      best = {version, line};
  }
  return best;
}

// The run's steps; a failure answers its text.
QString runUpdate(const CdmDownloadService& service)
{
  if (const QString refusal = serviceRefusal(service); !refusal.isEmpty())
    return refusal;

  QNetworkAccessManager network;
  QByteArray listBody;
  const Fetched list = fetch(network, urlWithPath(service.versionListBase, kVersionListPath), service, kMaxListBytes,
                             [&listBody](const QByteArray& piece) {
                               listBody += piece;
                               return true;
                             });
  // A list cut short may lack its newest line: only a whole list is read. A refused redirect is
  // said as such, not by the status of the hop that asked for it, except one down to plain http.
  if (!list.refusal.isEmpty() && !list.downgraded)
  {
    logWarning("Version list request stopped: %s.", list.refusal);
    return QStringLiteral("Version list request stopped");
  }
  if (!isSuccess(list.status))
  {
    logWarning("Version list request returned code %d.", list.status);
    return QStringLiteral("Bad response code on version list");
  }
  if (list.error != QNetworkReply::NoError)
  {
    logWarning("Version list request returned error %d.", int(list.error));
    return QStringLiteral("Network error in version list request");
  }

  // Opened once: the temporary folder, the extraction and the rename all go through this
  // descriptor, so a name swapped meanwhile cannot lead them elsewhere.
  const CdmInstallFolder installFolder = openCdmInstallFolder();
  const CdmVersion installed = findInstalledCdm(installFolder).version;
  const auto [best, versionText] = bestListedVersion(listBody);
  if (!(best > installed))
    return QString();

  const QString name = versionText + QString::fromLatin1(kCdmVersionFolderSuffix);
  const QUrl archiveUrl = urlWithPath(service.archiveBase, kArchivePath.arg(name));
  const QString archiveText = archiveUrl.toString();
  // The archive goes to the file as it arrives.
  QTemporaryFile file;
  if (!file.open())
    return QStringLiteral("Failed to create tmp file");
  const Fetched archive = fetch(network, archiveUrl, service, kMaxArchiveBytes,
                                [&file](const QByteArray& piece) { return file.write(piece) == piece.size(); });
  if (!archive.refusal.isEmpty() && !archive.downgraded)
  {
    logWarning("Zip file request to %s stopped: %s.", archiveText, archive.refusal);
    return QStringLiteral("Zip file request stopped");
  }
  if (!isSuccess(archive.status))
  {
    logWarning("Zip file request to %s returned HTTP status code %d.", archiveText, archive.status);
    return QStringLiteral("Bad response code on zip file");
  }
  if (archive.sinkFailed || !file.flush())
    return QStringLiteral("Failed to create tmp file");
  if (archive.error != QNetworkReply::NoError)
  {
    logWarning("Zip file request to %s returned error %d.", archiveText, int(archive.error));
    return QStringLiteral("Network error in zip file request");
  }

  const int installDir = installFolder.descriptor.get();
  QByteArray tmpName;
  const Descriptor tmp =
    installDir < 0 ? Descriptor()
                   : makePrivateFolderAt(installDir, QFile::encodeName(name + QStringLiteral("-tmp-")), tmpName);
  if (!tmp.isValid())
    return QStringLiteral("Failed to create tmp directory");
  // An unfinished temporary folder goes, through the descriptors held.
  bool installedNow = false;
  const auto removeTmp = qScopeGuard([&] {
    if (!installedNow)
      removeHeldFolder(installDir, tmpName, tmp.get());
  });
  // The extractor works by path: this one leads through the held install folder.
  const QString heldPath = QStringLiteral("/proc/self/fd/%1/%2").arg(installDir).arg(QFile::decodeName(tmpName));
  // The extractor reads the file through a duplicate of its descriptor: what was written is on
  // the descriptor since the flush above.
  if (!ZipExtractor(QDir(heldPath), file).extractAll())
    return QStringLiteral("Failed to extract zip file");
  struct stat module = {};
  if (::fstatat(tmp.get(), kCdmModuleFileName, &module, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(module.st_mode))
    return QStringLiteral("No module in zip file");
  if (::renameat2(installDir, tmpName.constData(), installDir, QFile::encodeName(name).constData(), RENAME_NOREPLACE) !=
      0)
    return QStringLiteral("Failed to rename tmp directory");
  installedNow = true;
  return QString();
}

}  // namespace

CdmDownloadService buildCdmDownloadService()
{
  CdmDownloadService service;
  service.versionListBase = QStringLiteral(DORV_CDM_SERVICE_URL);
  service.archiveBase = QStringLiteral(DORV_CDM_REDIRECTOR_URL);
  return service;
}

void updateCdm()
{
  updateCdm(buildCdmDownloadService());
}

void updateCdm(const CdmDownloadService& service)
{
  ScopedLogContext context("Widevine");
  const QString failure = runUpdate(service);
  if (!failure.isEmpty())
    logWarning("Failed to update CDM: %s.", failure);
}

void startCdmUpdateThread()
{
  // A build without usable addresses has nothing to run on a thread: its one failure line is
  // logged here, and no thread is left to outlive the application object.
  const CdmDownloadService service = buildCdmDownloadService();
  if (!serviceRefusal(service).isEmpty())
  {
    updateCdm(service);
    return;
  }
  QThread* thread = QThread::create([service] { updateCdm(service); });
  thread->setObjectName(QStringLiteral("CdmUpdate"));
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::LowPriority);
}
