#include "core/ReplyGuard.h"

#include "core/AddressCheck.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>
#include <utility>

namespace
{
constexpr int kMaxRedirects = 10;

bool sameOrigin(const QUrl& a, const QUrl& b)
{
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port();
}

// Why the reply may not follow a redirect from `from` to `to`, or an empty text when it may.
QString redirectRefusal(const QUrl& from, const QUrl& to, RedirectScope scope)
{
  if (checkFetchAddress(to.toString()) != AddressRefusal::None)
    return QStringLiteral("redirect to a refused address: %1").arg(to.toDisplayString(QUrl::RemoveUserInfo));
  if (scope == RedirectScope::SameOrigin && !sameOrigin(from, to))
    return QStringLiteral("redirect to another origin: %1").arg(to.toDisplayString(QUrl::RemoveUserInfo));
  if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
      to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return QStringLiteral("redirect from https to plain http");
  return QString();
}
}  // namespace

void guardRequest(QNetworkRequest& request)
{
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // Naming the encoding ourselves also stops Qt from decoding gzip or deflate on the fly.
  request.setRawHeader("Accept-Encoding", "identity");
}

void guardReply(QNetworkReply* reply, qint64 maxBytes, std::function<void(const QString& why)> onBreach,
                RedirectScope scope)
{
  // Shared by the connections below; the first breach takes the callback, so it runs once.
  auto pending = std::make_shared<std::function<void(const QString&)>>(std::move(onBreach));
  auto breach = [reply, pending](const QString& why) {
    if (!*pending)
      return;
    const auto callback = std::exchange(*pending, {});
    callback(why);
    reply->abort();
  };

  // Qt has already moved the reply's URL to the target when it reports a redirect: each step is
  // judged against the address the reply came from, kept here.
  auto lastUrl = std::make_shared<QUrl>(reply->request().url());
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, breach, lastUrl, scope](const QUrl& target) {
    const QUrl to = lastUrl->resolved(target);
    if (const QString why = redirectRefusal(*lastUrl, to, scope); !why.isEmpty())
      return breach(why);
    *lastUrl = to;
    Q_EMIT reply->redirectAllowed();
  });
  if (maxBytes < 0)
    return;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, breach] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes)
      breach(QStringLiteral("announced size %1 is over the limit of %2 bytes").arg(length.toLongLong()).arg(maxBytes));
  });
  // Qt reports progress at most every few tens of milliseconds; what waits unread is checked as it
  // arrives, so that a body nobody reads yet never holds more than the cap.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, breach](qint64 received, qint64) {
    if (received > maxBytes)
      breach(QStringLiteral("body is over the limit of %1 bytes").arg(maxBytes));
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, breach] {
    if (reply->bytesAvailable() > maxBytes)
      breach(QStringLiteral("body is over the limit of %1 bytes").arg(maxBytes));
  });
}
