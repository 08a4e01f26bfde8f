#include "core/AddressCheck.h"

#include <QHostAddress>
#include <QUrl>

namespace
{
// Loopback, unspecified ("this network"), private and link-local ranges.
constexpr const char* kInternalSubnets[] = {
  "127.0.0.0/8",    "0.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
  "169.254.0.0/16", "::1/128",   "::/128",     "fc00::/7",      "fe80::/10",
};
}  // namespace

AddressRefusal checkFetchAddress(const QString& address)
{
  if (address.isEmpty())
    return AddressRefusal::Missing;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    return AddressRefusal::NoHost;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http"))
  {
    const bool loopback =
      url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(url.host()).isLoopback();
    return loopback ? AddressRefusal::None : AddressRefusal::PlainHttpNotLoopback;
  }
  return scheme == QLatin1String("https") ? AddressRefusal::None : AddressRefusal::NotHttps;
}

bool isInternalHost(const QString& host)
{
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  QHostAddress address(host);
  if (address.isNull())
    return false;
  bool mapped = false;
  if (const quint32 ipv4 = address.toIPv4Address(&mapped); mapped)
    address = QHostAddress(ipv4);
  for (const char* subnet : kInternalSubnets)
  {
    const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(QString::fromLatin1(subnet));
    if (address.isInSubnet(range))
      return true;
  }
  return false;
}

QString addressRefusalText(AddressRefusal refusal, const QString& noun)
{
  switch (refusal)
  {
    case AddressRefusal::None:
      break;
    case AddressRefusal::Missing:
      return QStringLiteral("no %1 configured").arg(noun);
    case AddressRefusal::NoHost:
      return QStringLiteral("%1 is not a URL with a host").arg(noun);
    case AddressRefusal::PlainHttpNotLoopback:
      return QStringLiteral("plain http %1 is not a loopback address").arg(noun);
    case AddressRefusal::NotHttps:
      return QStringLiteral("%1 is not https").arg(noun);
  }
  return QString();
}
