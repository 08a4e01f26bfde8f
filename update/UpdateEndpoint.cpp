#include "update/UpdateEndpoint.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

UpdateEndpoint::UpdateEndpoint(const QString& baseAddress, int transferTimeoutMs)
  : m_baseAddress(baseAddress), m_transferTimeoutMs(transferTimeoutMs)
{
}

UpdateEndpoint::~UpdateEndpoint() = default;

bool UpdateEndpoint::isUsableAddress(const QString& address, QString* why)
{
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  QString reason;
  if (address.isEmpty())
    reason = QStringLiteral("no address");
  else if (!url.isValid() || url.host().isEmpty())
    reason = QStringLiteral("not a URL with a host");
  else if (scheme == QLatin1String("http"))
  {
    const QHostAddress host(url.host());
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && !host.isLoopback())
      reason = QStringLiteral("plain http is allowed only to a loopback address");
  }
  else if (scheme != QLatin1String("https"))
    reason = QStringLiteral("not an https address");
  if (why)
    *why = reason;
  return reason.isEmpty();
}

QUrl UpdateEndpoint::urlWithPath(const QString& path) const
{
  QUrl url(m_baseAddress, QUrl::TolerantMode);
  url.setQuery(QString());
  url.setFragment(QString());
  url.setPath(path, QUrl::TolerantMode);
  return url;
}

QNetworkAccessManager& UpdateEndpoint::network()
{
  if (!m_network)
  {
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  }
  return *m_network;
}
