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
