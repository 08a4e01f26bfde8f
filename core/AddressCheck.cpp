/*
 * Judges addresses and hosts: checkFetchAddress looks only at the URL's scheme and host, and
 * isInternalHost matches names and literal addresses against fixed lists. hostReach adds a name
 * lookup on a detached thread when the host is neither. The lookup in force and the count of
 * running lookup threads are process-wide atomics shared by every caller.
 */
#include "core/AddressCheck.h"

#include <QUrl>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace
{
// Loopback, unspecified ("this network"), private and link-local ranges.
constexpr const char* kInternalSubnets[] = {
  "127.0.0.0/8",    "0.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
  "169.254.0.0/16", "::1/128",   "::/128",     "fc00::/7",      "fe80::/10",
};

// Names that always mean this machine, and the domain every name under which does.
constexpr const char* kThisMachineNames[] = {"localhost", "ip6-localhost", "ip6-loopback"};
constexpr const char* kThisMachineDomain = "localhost";

// The host without its final dot, which names the same host ("localhost." is "localhost").
QString withoutFinalDot(const QString& host)
{
  return host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host;
}

bool isThisMachineName(const QString& name)
{
  for (const char* known : kThisMachineNames)
    if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
      return true;
  // Only a dot before the domain counts: "a.localhost" is this machine, "mylocalhost" is not.
  return name.endsWith(QLatin1Char('.') + QLatin1String(kThisMachineDomain), Qt::CaseInsensitive);
}

bool isInternalAddress(QHostAddress address)
{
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

QList<QHostAddress> systemLookup(const QByteArray& name)
{
  // AF_UNSPEC asks for IPv4 and IPv6 alike; one socket type keeps each address from coming back
  // once per type.
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup answers no addresses, which hostReach reports as NoAddress.
  if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
    return {};
  QList<QHostAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_addr && (entry->ai_family == AF_INET || entry->ai_family == AF_INET6))
      addresses.append(QHostAddress(entry->ai_addr));
  ::freeaddrinfo(found);
  return addresses;
}

std::atomic<HostLookup> lookupInForce{nullptr};
// Lookup threads started and not yet ended, checked against kMaxRunningHostLookups.
std::atomic<int> runningLookups{0};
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
  const QString name = withoutFinalDot(host);
  if (isThisMachineName(name))
    return true;
  const QHostAddress address(name);
  return !address.isNull() && isInternalAddress(address);
}

HostReach hostReach(const QString& host, std::chrono::milliseconds limit)
{
  if (isInternalHost(host))
    return HostReach::Internal;
  if (!QHostAddress(withoutFinalDot(host)).isNull())
    return HostReach::External;
  // The form the resolver is asked for, as the connection asks for it.
  const QByteArray name = QUrl::toAce(host);
  if (name.isEmpty())
    return HostReach::NoAddress;
  // fetch_add answers the count before this one: with 8 already running, the ninth sees 8, hands
  // its slot back and gives up.
  if (runningLookups.fetch_add(1) >= kMaxRunningHostLookups)
  {
    runningLookups.fetch_sub(1);
    return HostReach::NoAnswer;
  }
  const HostLookup set = lookupInForce.load();
  const HostLookup lookup = set ? set : &systemLookup;
  std::promise<QList<QHostAddress>> promise;
  std::future<QList<QHostAddress>> answer = promise.get_future();
  try
  {
    // Nothing of this call goes with the thread but the name and the promise: it may outlive it.
    std::thread([lookup, name, promise = std::move(promise)]() mutable {
      promise.set_value(lookup(name));
      // The slot is freed only when the lookup returns, whether or not anyone still waits for its
      // answer.
      runningLookups.fetch_sub(1);
    }).detach();
  }
  catch (const std::system_error&)
  {
    // The thread could not be started, so its slot is handed back at once.
    runningLookups.fetch_sub(1);
    return HostReach::NoAnswer;
  }
  if (answer.wait_for(limit) != std::future_status::ready)
    return HostReach::NoAnswer;
  const QList<QHostAddress> addresses = answer.get();
  if (addresses.isEmpty())
    return HostReach::NoAddress;
  // One internal address is enough: a name with one private and one public address is Internal.
  for (const QHostAddress& address : addresses)
    if (isInternalAddress(address))
      return HostReach::Internal;
  return HostReach::External;
}

HostLookup setHostLookup(HostLookup lookup)
{
  return lookupInForce.exchange(lookup);
}

QString addressRefusalText(AddressRefusal refusal, const QString& noun)
{
  switch (refusal)
  {
    // None has no refusal text and falls through to the empty string.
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
