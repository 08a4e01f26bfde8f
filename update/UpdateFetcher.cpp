#include "update/UpdateFetcher.h"

#include "core/Log.h"
#include "core/Version.h"
#include "update/UpdateCache.h"
#include "update/UpdateEndpoint.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace
{
constexpr int ProductNumber = 7;

struct QueryItem
{
  const char* key;
  QString value;
};

// Every value is percent-encoded in full: QUrlQuery would leave "+", which the service reads as
// a space.
QString encodedQuery(const QList<QueryItem>& items)
{
  QStringList pairs;
  for (const QueryItem& item : items)
    pairs << QString::fromLatin1(item.key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(item.value));
  return pairs.join(QLatin1Char('&'));
}
}  // namespace

UpdateFetcher::UpdateFetcher(UpdateEndpoint& endpoint, QObject* parent) : QObject(parent), m_endpoint(endpoint)
{
}

void UpdateFetcher::fetch(int channel, const QString& accessToken)
{
  ScopedLogContext context("UpdateFetcher");
  QList<QueryItem> items = {
    {"version", buildVersion()},
    {"build", QStringLiteral("windows-x86_64")},
    {"channel", QString::number(channel)},
    {"distribution", QStringLiteral("windows")},
  };
  if (!accessToken.isEmpty())
    items.append({"X-Dorv-Token", accessToken});

  QUrl url(QStringLiteral("%1/updater/products/%2/check.xml").arg(m_endpoint.baseAddress()).arg(ProductNumber),
           QUrl::TolerantMode);
  url.setQuery(encodedQuery(items), QUrl::StrictMode);

  QNetworkRequest request(url);
  request.setPriority(QNetworkRequest::HighPriority);
  // Readable, but with spaces still encoded: a space would end the token for the log's mask.
  logInfo("Sending request: %s", url.toString(QUrl::EncodeSpaces));
  Q_EMIT start();

  QNetworkReply* reply = m_endpoint.network().get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

void UpdateFetcher::onReplyFinished(QNetworkReply* reply)
{
  ScopedLogContext context("UpdateFetcher");
  reply->deleteLater();
  const QNetworkReply::NetworkError error = reply->error();
  const QByteArray body = reply->readAll();
  logInfo("Fetched: %s (%s)", reply->url().toString(QUrl::EncodeSpaces),
          error == QNetworkReply::NoError ? QStringLiteral("Success") : reply->errorString());
  if (error != QNetworkReply::NoError)
  {
    Q_EMIT finish(ResponseCode::CheckNetworkError);
    return;
  }

  QDomDocument document;
  if (!document.setContent(body, false))
  {
    Q_EMIT finish(ResponseCode::CheckInvalidXml);
    return;
  }
  const QDomElement release = findRelease(document);
  if (release.isNull())
  {
    Q_EMIT finish(ResponseCode::Success);
    return;
  }
  if (!validateRelease(release))
  {
    Q_EMIT finish(ResponseCode::CheckInvalidRelease);
    return;
  }
  Q_EMIT finish(ResponseCode::Success, release.cloneNode(true).toElement());
}

QDomElement UpdateFetcher::findRelease(const QDomDocument& document)
{
  return document.documentElement().lastChildElement(QStringLiteral("Release"));
}

bool UpdateFetcher::validateRelease(const QDomElement& release)
{
  const QString version = release.attribute(QStringLiteral("version"));
  if (release.isNull() || version.isEmpty())
  {
    logWarning("Missing required Release information");
    return false;
  }
  if (!isSingleName(version))
  {
    logWarning("Release version is not usable as a folder name: %s", version);
    return false;
  }
  bool havePackage = false;
  for (QDomElement package = release.firstChildElement(QStringLiteral("Package")); !package.isNull();
       package = package.nextSiblingElement(QStringLiteral("Package")))
  {
    havePackage = true;
    const QString fileName = package.attribute(QStringLiteral("fileName"));
    if (package.attribute(QStringLiteral("file")).isEmpty() || package.attribute(QStringLiteral("fileHash")).isEmpty()
        || fileName.isEmpty())
    {
      logWarning("Missing required Package information");
      return false;
    }
    if (!isSingleName(fileName))
    {
      logWarning("Package fileName is not usable as a file name: %s", fileName);
      return false;
    }
  }
  if (!havePackage)
  {
    logWarning("Missing required Package");
    return false;
  }
  return true;
}
