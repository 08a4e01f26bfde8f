/*
 * Fetches one codec driver archive from the service named in the environment and installs the
 * driver it holds into the codecs folder. fetch checks the driver name, reads and checks the
 * service address, opens the codecs folder, builds the archive URL from the address path, the kind
 * and the driver, downloads into a temporary file, and hands that file and the open folder to
 * installDriver. A bad name or a 404 gives UnknownCodec; every other failure is logged and gives
 * Unavailable. Both environment variables are read on every call, so a change counts from the next
 * fetch.
 */
#include "DorvMediaServer/TikoCodecFetcher.h"

#include "CodecArchive.h"
#include "CodecTransfer.h"
#include "LibraryLog.h"
#include "LibraryState.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdlib>

namespace mediaserver
{
namespace
{
constexpr int kDefaultTimeLimitMs = 120000;
// The archive may be a little larger than the driver it holds.
constexpr qint64 kMaxArchiveBytes = qint64(kMaxDriverBytes) + (qint64(1) << 20);

// Text that does not parse as an int, or parses to zero or less, gives the default: unset, "abc"
// or "-5" give 120000, while "3000" gives 3000.
int timeLimitMs()
{
  const char* text = std::getenv("DORV_CODEC_SERVICE_TIMEOUT_MS");
  bool ok = false;
  const int value = text ? QByteArray(text).toInt(&ok) : 0;
  return ok && value > 0 ? value : kDefaultTimeLimitMs;
}

// The service address, when set and allowed: https anywhere, http only to the loopback address.
bool serviceUrl(QUrl& url)
{
  const char* text = std::getenv("DORV_CODEC_SERVICE_URL");
  if (!text || !*text)
  {
    log(LogLevel::Error, "[TikoCodecFetcher] No codec service is configured.");
    return false;
  }
  // With StrictMode a malformed address leaves the URL invalid, so the check below refuses it.
  url = QUrl(QString::fromUtf8(text), QUrl::StrictMode);
  const bool allowed = url.isValid() && !url.host().isEmpty() && url.query().isEmpty() && url.fragment().isEmpty() &&
                       (url.scheme() == QLatin1String("https") ||
                        (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")));
  if (!allowed)
  {
    // RemoveUserInfo keeps a user name or password in the address out of the log.
    log(LogLevel::Error,
        "[TikoCodecFetcher] The codec service address %s is not allowed: https, or http to "
        "127.0.0.1, only.",
        url.toDisplayString(QUrl::RemoveUserInfo).toStdString());
    return false;
  }
  return true;
}

TikoCodecFetcher::Status fetch(const std::string& driver, const std::string& kind)
{
  // Compiled once for every call; the "+" refuses an empty name, and the class rules out "/" and
  // ".", so the name is always one path segment.
  static const QRegularExpression driverName(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (!driverName.match(QString::fromStdString(driver)).hasMatch())
  {
    log(LogLevel::Error, "[TikoCodecFetcher] \"%s\" is not a codec driver name.", driver);
    return TikoCodecFetcher::UnknownCodec;
  }
  QUrl base;
  if (!serviceUrl(base))
    return TikoCodecFetcher::Unavailable;
  // Held open until the install, so the driver is written relative to this descriptor and not to
  // the path.
  const OpenFolder codecsDir = LibraryState::instance().openCodecsDir();
  if (!codecsDir.isOpen())
    return TikoCodecFetcher::Unavailable;

  // Trailing slashes are chopped so exactly one separator joins the parts: base path "/api/" with
  // kind "decoder" and driver "h264" gives "/api/decoders/h264.zip".
  QString path = base.path();
  while (path.endsWith(QLatin1Char('/')))
    path.chop(1);
  QUrl url = base;
  url.setPath(path + QLatin1Char('/') + QString::fromStdString(kind) + QLatin1String("s/") +
              QString::fromStdString(driver) + QLatin1String(".zip"));
  const std::string shownUrl = url.toDisplayString(QUrl::RemoveUserInfo).toStdString();

  // The XXXXXX becomes a unique suffix, and the file is removed when archive goes out of scope, on
  // every return below.
  QTemporaryFile archive(QDir::tempPath() + QLatin1String("/dorv-codec-XXXXXX.zip"));
  if (!archive.open())
  {
    log(LogLevel::Error, "[TikoCodecFetcher] Cannot make a file for the download: %s",
        archive.errorString().toStdString());
    return TikoCodecFetcher::Unavailable;
  }
  // Closed so the download can write the file by name; the object still owns the name and removes
  // the file later.
  archive.close();

  log(LogLevel::Debug, "[TikoCodecFetcher] Downloading %s", shownUrl);
  // Both the byte cap and the time limit are passed to the transfer.
  const TransferResult transfer = download(url, archive.fileName(), kMaxArchiveBytes, timeLimitMs());
  if (transfer.outcome == TransferResult::NotFound)
  {
    log(LogLevel::Error, "[TikoCodecFetcher] The codec service does not know %s %s.", kind, driver);
    return TikoCodecFetcher::UnknownCodec;
  }
  // Every outcome other than Received or NotFound lands here, with the transfer's own error text.
  if (transfer.outcome != TransferResult::Received)
  {
    log(LogLevel::Error, "[TikoCodecFetcher] Downloading %s failed: %s", shownUrl, transfer.error);
    return TikoCodecFetcher::Unavailable;
  }

  std::string installed;
  std::string error;
  if (!installDriver(archive.fileName(), codecsDir, driver, kind, installed, error))
  {
    log(LogLevel::Error, "[TikoCodecFetcher] The archive from %s is refused: %s", shownUrl, error);
    return TikoCodecFetcher::Unavailable;
  }
  log(LogLevel::Info, "[TikoCodecFetcher] Installed %s", installed);
  return TikoCodecFetcher::Downloaded;
}
}  // namespace
}  // namespace mediaserver

// Kind "decoder" selects ".../decoders/<driver>.zip"; FetchEncoder below selects
// ".../encoders/<driver>.zip".
TikoCodecFetcher::Status TikoCodecFetcher::FetchDecoder(const std::string& driver)
{
  return mediaserver::fetch(driver, "decoder");
}

TikoCodecFetcher::Status TikoCodecFetcher::FetchEncoder(const std::string& driver)
{
  return mediaserver::fetch(driver, "encoder");
}
