#include "core/ReplyGuard.h"

#include "core/AddressCheck.h"
#include "core/HttpReply.h"

#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace
{
bool isHttps(const QUrl& url)
{
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The port as the connection uses it: "https://host" and "https://host:443" are one origin.
int effectivePort(const QUrl& url)
{
  return url.port(isHttps(url) ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

QString shown(const QUrl& url)
{
  return url.toDisplayString(QUrl::RemoveUserInfo);
}

bool isRedirectStatus(int status)
{
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
}  // namespace

QString redirectRefusal(const QUrl& first, const QUrl& from, const QUrl& to, RedirectScope scope)
{
  const QString scheme = to.scheme().toLower();
  if (!to.isValid() || to.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
    return QStringLiteral("redirect to a refused address: %1").arg(shown(to));
  if (isHttps(from) && !isHttps(to))
    return QStringLiteral("redirect from https to plain http");
  if (sameOrigin(from, to))
    return QString();
  if (scope == RedirectScope::SameOrigin)
    return QStringLiteral("redirect to another origin: %1").arg(shown(to));
  if (scope == RedirectScope::CheckedAddress && checkFetchAddress(to.toString()) != AddressRefusal::None)
    return QStringLiteral("redirect to a refused address: %1").arg(shown(to));
  // The first address counts by its own form only: what its name resolves to now need not be what
  // the connection found.
  if (isInternalHost(first.host()))
    return QString();
  switch (hostReach(to.host()))
  {
    case HostReach::External:
      break;
    case HostReach::Internal:
      return QStringLiteral("redirect to an internal address: %1").arg(shown(to));
    case HostReach::NoAddress:
      return QStringLiteral("redirect to a host without an address: %1").arg(shown(to));
    case HostReach::NoAnswer:
      return QStringLiteral("redirect to a host whose lookup did not answer in time: %1").arg(shown(to));
  }
  return QString();
}

GuardedReply::GuardedReply(QNetworkAccessManager& network, const QNetworkRequest& request, qint64 maxBytes,
                           RedirectScope scope, std::optional<QByteArray> postBody)
  : m_network(network), m_request(request), m_postBody(std::move(postBody)), m_first(request.url()),
    m_maxBytes(maxBytes), m_scope(scope)
{
  // Each hop is a request of ours, judged before it is sent.
  m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Naming the encoding ourselves also stops Qt from decoding gzip or deflate on the fly.
  m_request.setRawHeader("Accept-Encoding", "identity");
  send(m_first);
}

GuardedReply::~GuardedReply()
{
  m_left.push_back(m_reply);
  for (const QPointer<QNetworkReply>& reply : m_left)
    delete reply.data();
}

void GuardedReply::abort()
{
  if (m_reply)
    m_reply->abort();
}

void GuardedReply::send(const QUrl& url)
{
  m_request.setUrl(url);
  // The hop reads its socket itself, so that no framing of the body lets it take in more than its
  // read buffer; it is the manager's child as a reply of the manager's own would be.
  m_reply = new HttpReply(m_request, m_postBody, &m_network);
  m_taken = 0;
  QNetworkReply* reply = m_reply.data();
  if (m_maxBytes >= 0)
  {
    const qint64 buffer = std::clamp<qint64>(m_maxBytes, 1, kMaxReadBufferBytes);
    reply->setReadBufferSize(buffer);
  }
  connect(reply, &QNetworkReply::metaDataChanged, this, &GuardedReply::onMetaData);
  connect(reply, &QNetworkReply::readyRead, this, &GuardedReply::onReadyRead);
  connect(reply, &QNetworkReply::downloadProgress, this, &GuardedReply::onProgress);
  connect(reply, &QNetworkReply::finished, this, &GuardedReply::onFinished);
}

void GuardedReply::onMetaData()
{
  const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray location = m_reply->rawHeader("Location");
  if (isRedirectStatus(status) && !location.isEmpty())
    return follow(m_reply->url().resolved(QUrl::fromEncoded(location, QUrl::StrictMode)), status);
  if (m_maxBytes < 0)
    return;
  const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && length.toLongLong() > m_maxBytes)
    breach(QStringLiteral("announced size %1 is over the limit of %2 bytes").arg(length.toLongLong()).arg(m_maxBytes));
}

void GuardedReply::follow(const QUrl& target, int status)
{
  if (m_redirects >= kMaxRedirects)
    return breach(QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
  if (const QString why = redirectRefusal(m_first, m_reply->url(), target, m_scope); !why.isEmpty())
    return breach(why);
  ++m_redirects;
  // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST; 307 and 308 repeat
  // the request as it was.
  if (m_postBody && (status == 301 || status == 302 || status == 303))
  {
    m_postBody.reset();
    m_request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
  }
  // The hop that redirected stays silent from here on; its body is never read.
  disconnect(m_reply.data(), nullptr, this, nullptr);
  m_reply->abort();
  m_left.push_back(m_reply);
  send(target);
}

void GuardedReply::onReadyRead()
{
  // What the caller has taken so far and what waits now: the reply's progress signal trails both.
  const qint64 available = m_reply->bytesAvailable();
  if (m_maxBytes >= 0 && m_taken + available > m_maxBytes)
    return breach(QStringLiteral("body is over the limit of %1 bytes").arg(m_maxBytes));
  const QPointer<QNetworkReply> hop = m_reply;
  Q_EMIT readyRead();
  if (hop && hop == m_reply)
    m_taken += available - hop->bytesAvailable();
}

void GuardedReply::onProgress(qint64 received, qint64 total)
{
  if (m_maxBytes >= 0 && received > m_maxBytes)
    return breach(QStringLiteral("body is over the limit of %1 bytes").arg(m_maxBytes));
  Q_EMIT downloadProgress(received, total);
}

void GuardedReply::onFinished()
{
  m_finished = true;
  Q_EMIT finished();
}

void GuardedReply::breach(const QString& why)
{
  if (!m_refusal.isEmpty())
    return;
  m_refusal = why;
  Q_EMIT breached(why);
  if (m_reply)
    m_reply->abort();
}
