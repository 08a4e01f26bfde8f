/*
 * Builds addresses on the update service's base address and hands out one network manager, made
 * when first asked for, whose redirects stay on the same origin; isUsableAddress turns the address
 * check's refusal text into a yes or no.
 */
#include "update/UpdateEndpoint.h"

#include "core/AddressCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

UpdateEndpoint::UpdateEndpoint(const QString& baseAddress, int transferTimeoutMs, int checkDeadlineMs,
                               qint64 maxPackageBytes)
  : m_baseAddress(baseAddress), m_transferTimeoutMs(transferTimeoutMs), m_checkDeadlineMs(checkDeadlineMs),
    m_maxPackageBytes(maxPackageBytes)
{
}

UpdateEndpoint::~UpdateEndpoint() = default;

bool UpdateEndpoint::isUsableAddress(const QString& address, QString* why)
{
  const QString reason = addressRefusalText(checkFetchAddress(address), QStringLiteral("address"));
  if (why)
    *why = reason;
  // An empty refusal text means the address is accepted.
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
