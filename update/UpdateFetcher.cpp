/*
 * Runs one release check. fetch builds the check address with a fully percent-encoded query,
 * starts a GuardedReply on the endpoint's manager and arms a single-shot deadline timer.
 * onReadyRead gathers the body up to one byte past the cap and compares the deadline on m_clock.
 * stopAtDeadline aborts the running reply. onReplyFinished drains what is left, hands the reply to
 * the event loop for deletion and emits finish, either with a network error or with what readFeed
 * found in the body.
 */
#include "update/UpdateFetcher.h"

#include "core/Log.h"
#include "core/ReplyGuard.h"
#include "core/Version.h"
#include "update/UpdateCache.h"
#include "update/UpdateEndpoint.h"
#include "update/UpdateXml.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include <chrono>
#include <exception>
#include <utility>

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
    pairs << QString::fromLatin1(item.key) + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(item.value));
  // For example, the value "a+b c" becomes "a%2Bb%20c", so the plus reaches the service as a plus;
  // keys are written as given.
  return pairs.join(QLatin1Char('&'));
}
}  // namespace

UpdateFetcher::UpdateFetcher(UpdateEndpoint& endpoint, QObject* parent)
  : QObject(parent), m_endpoint(endpoint), m_deadline(this), m_clock([] {
      // A steady clock, so changes to the wall clock never move the deadline.
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
    })
{
  m_deadline.setSingleShot(true);
  connect(&m_deadline, &QTimer::timeout, this, &UpdateFetcher::stopAtDeadline);
}

UpdateFetcher::~UpdateFetcher() = default;

void UpdateFetcher::stopAtDeadline()
{
  // Nothing is stopped when no check is running or its reply has already finished.
  if (!m_reply || m_reply->isFinished())
    return;
  ScopedLogContext context("UpdateFetcher");
  logWarning("Release check stopped: no answer within %d ms", m_endpoint.checkDeadlineMs());
  // Abort leaves an error on the reply, so onReplyFinished takes the network-error path.
  m_reply->abort();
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
  // Without a token the query has exactly the four items above.
  if (!accessToken.isEmpty())
    items.append({"X-Dorv-Token", accessToken});

  // Built from the base address as text, so any path in the base address comes before "/updater".
  QUrl url(QStringLiteral("%1/updater/products/%2/check.xml").arg(m_endpoint.baseAddress()).arg(ProductNumber),
           QUrl::TolerantMode);
  // The query is already encoded; StrictMode takes it as it is.
  url.setQuery(encodedQuery(items), QUrl::StrictMode);

  QNetworkRequest request(url);
  request.setPriority(QNetworkRequest::HighPriority);
  request.setTransferTimeout(m_endpoint.transferTimeoutMs());
  // Readable, but with spaces still encoded: a space would end the token for the log's mask.
  logInfo("Sending request: %s", url.toString(QUrl::EncodeSpaces));
  Q_EMIT start();

  // The body and start time are reset for each fetch, so nothing from an earlier check counts
  // toward this one.
  m_body.clear();
  m_startedMs = m_clock();
  // Redirects only within the service's origin, as the service's own manager would follow them.
  m_reply = std::make_unique<GuardedReply>(m_endpoint.network(), request, MaxUpdateXmlBytes, RedirectScope::SameOrigin);
  connect(m_reply.get(), &GuardedReply::breached, this, [](const QString& why) {
    ScopedLogContext feedContext("UpdateFetcher");
    logWarning("Release feed stopped: %s", why);
  });
  connect(m_reply.get(), &GuardedReply::readyRead, this, &UpdateFetcher::onReadyRead);
  connect(m_reply.get(), &GuardedReply::finished, this, &UpdateFetcher::onReplyFinished);
  m_deadline.start(m_endpoint.checkDeadlineMs());
}

void UpdateFetcher::onReadyRead()
{
  QNetworkReply& reply = m_reply->reply();
  // At most one byte past the cap is read: with a cap of 1000 and 990 bytes held, the read asks
  // for 11, and 1001 bytes is enough to show the cap was passed.
  if (reply.isOpen())
    m_body += reply.read(MaxUpdateXmlBytes + 1 - m_body.size());
  // The deadline is also checked here on m_clock, because pieces that keep arriving may hold off
  // the timer.
  if (m_body.size() > MaxUpdateXmlBytes)
    reply.abort();
  else if (m_clock() - m_startedMs >= m_endpoint.checkDeadlineMs())
    stopAtDeadline();
}

void UpdateFetcher::onReplyFinished()
{
  ScopedLogContext context("UpdateFetcher");
  // Stopped first, so the timer cannot fire for a reply that is being taken down.
  m_deadline.stop();
  // m_reply gives up ownership first, so stopAtDeadline sees no running check. The reply is
  // deleted later from the event loop because this slot runs inside its finished signal.
  GuardedReply* guarded = m_reply.release();
  // Disconnected so that no later signal of this reply reaches the fetcher.
  disconnect(guarded, nullptr, this, nullptr);
  guarded->deleteLater();
  QNetworkReply& reply = guarded->reply();
  // An aborted reply is closed: nothing more to read from it.
  if (reply.isOpen())
    m_body += reply.read(MaxUpdateXmlBytes + 1 - m_body.size());
  // exchange leaves m_body empty for any later fetch.
  const QByteArray body = std::exchange(m_body, QByteArray());
  const QNetworkReply::NetworkError error = reply.error();
  logInfo("Fetched: %s (%s)", reply.url().toString(QUrl::EncodeSpaces),
          error == QNetworkReply::NoError ? QStringLiteral("Success") : reply.errorString());
  // Qt reports the last chunk of a body without a length only as it finishes, when the guard can
  // no longer stop it: the body read counts as well.
  const bool overCap = body.size() > MaxUpdateXmlBytes;
  if (overCap)
    logWarning("Release feed stopped: body is over the limit of %d bytes", MaxUpdateXmlBytes);
  // Only the code is sent; the release element keeps its null default.
  if (error != QNetworkReply::NoError || overCap)
  {
    Q_EMIT finish(ResponseCode::CheckNetworkError);
    return;
  }
  // Stays CheckInvalidXml when readFeed throws before returning.
  ResponseCode code = ResponseCode::CheckInvalidXml;
  QDomElement release;
  try
  {
    code = readFeed(body, release);
  }
  catch (const std::exception& e)
  {
    // Nothing may leave a slot: Qt would end the program.
    logWarning("Release feed could not be read: %s", e.what());
    // Reset so that finish carries a null element along with the failure code.
    release = QDomElement();
  }
  Q_EMIT finish(code, release);
}

ResponseCode UpdateFetcher::readFeed(const QByteArray& body, QDomElement& releaseCopy)
{
  QString why;
  // A body that readUpdateXml refuses is logged with its reason and reported as invalid XML.
  if (!readUpdateXml(body, m_feed, &why))
  {
    logInfo("Release feed refused: %s", why);
    return ResponseCode::CheckInvalidXml;
  }
  const QDomElement release = findRelease(m_feed);
  // A feed without any Release is a successful check with no release to offer.
  if (release.isNull())
    return ResponseCode::Success;
  if (!validateRelease(release))
    return ResponseCode::CheckInvalidRelease;
  releaseCopy = release.cloneNode(true).toElement();
  return ResponseCode::Success;
}

QDomElement UpdateFetcher::findRelease(const QDomDocument& document)
{
  // Only direct children of the root count, and the last one wins: in <Feed><Release
  // version="1"/><Release version="2"/></Feed> it is version 2.
  return document.documentElement().lastChildElement(QStringLiteral("Release"));
}

bool UpdateFetcher::validateRelease(const QDomElement& release)
{
  const QString version = release.attribute(QStringLiteral("version"));
  // A null element has no attributes, so a missing release also fails here.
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
  // Every Package is checked, not just the first: a single incomplete Package refuses the whole
  // release.
  bool havePackage = false;
  for (QDomElement package = release.firstChildElement(QStringLiteral("Package")); !package.isNull();
       package = package.nextSiblingElement(QStringLiteral("Package")))
  {
    havePackage = true;
    const QString fileName = package.attribute(QStringLiteral("fileName"));
    if (package.attribute(QStringLiteral("file")).isEmpty() ||
        package.attribute(QStringLiteral("fileHash")).isEmpty() || fileName.isEmpty())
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
  // Reached when the loop found no fault only because the release holds no Package at all.
  if (!havePackage)
  {
    logWarning("Missing required Package");
    return false;
  }
  return true;
}
