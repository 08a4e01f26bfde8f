/*
 * Builds the server's URL once, sends a single GET or POST through the shared network manager, and
 * turns the reply's HTTP status into the done signal.
 */
#include "codecs/TikoRequest.h"

#include "codecs/TikoServerManager.h"
#include "core/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

TikoRequest::TikoRequest(const TikoServerManager& server, QNetworkAccessManager& network, const QString& path,
                         Method method, QObject* parent)
  : QObject(parent), m_network(network),
    m_url(QStringLiteral("%1://%2:%3%4").arg(server.protocol(), server.address()).arg(server.boundPort()).arg(path)),
    m_method(method)
{
}

void TikoRequest::perform()
{
  const bool get = m_method == Method::Get;
  logDebug("[TikoRequest] Performing %s request to %s", get ? "GET" : "POST", m_url);
  QNetworkRequest request{QUrl(m_url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
  QNetworkReply* reply = get ? m_network.get(request) : m_network.post(request, QByteArray());
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // The status is read before deleteLater, which frees the reply only after this handler
    // returns.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();
    Q_EMIT done(status.isValid() ? status.toInt() : -1);
  });
}
