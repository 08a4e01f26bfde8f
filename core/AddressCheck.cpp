#include "core/AddressCheck.h"

#include <QHostAddress>
#include <QUrl>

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
