#include "update/UpdateEndpoint.h"

#include "core/AddressCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace
{
QString refusalText(AddressRefusal refusal)
{
  switch (refusal)
  {
    case AddressRefusal::None:
      break;
    case AddressRefusal::Missing:
      return QStringLiteral("no address");
    case AddressRefusal::NoHost:
      return QStringLiteral("not a URL with a host");
    case AddressRefusal::PlainHttpNotLoopback:
      return QStringLiteral("plain http is allowed only to a loopback address");
    case AddressRefusal::NotHttps:
      return QStringLiteral("not an https address");
  }
  return QString();
}
}  // namespace

UpdateEndpoint::UpdateEndpoint(const QString& baseAddress, int transferTimeoutMs, int checkDeadlineMs,
                               qint64 maxPackageBytes)
  : m_baseAddress(baseAddress),
    m_transferTimeoutMs(transferTimeoutMs),
    m_checkDeadlineMs(checkDeadlineMs),
    m_maxPackageBytes(maxPackageBytes)
{
}

UpdateEndpoint::~UpdateEndpoint() = default;

bool UpdateEndpoint::isUsableAddress(const QString& address, QString* why)
{
  const QString reason = refusalText(checkFetchAddress(address));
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
