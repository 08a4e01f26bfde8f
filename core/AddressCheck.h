#pragma once
// Whether the program may fetch from an address it was configured with (update service, module
// downloads): https, or plain http only to a loopback host (127.0.0.0/8, ::1 or "localhost"),
// which serves the tests and local services. The refusal's text names the address as its caller
// calls it. And what a host reaches: this machine or its local networks, or elsewhere.
//
// Threads: any thread. hostReach blocks its caller while a name is looked up (at most its limit):
// it is never called on the GUI thread. The lookup in force is an atomic pointer, read once per
// lookup.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>

enum class AddressRefusal
{
  None,                  // the address may be used
  Missing,               // empty
  NoHost,                // not a URL, or one without a host
  PlainHttpNotLoopback,  // http to a host that is not loopback
  NotHttps,              // any other scheme
};

AddressRefusal checkFetchAddress(const QString& address);

// Whether a host names this machine or its local networks, as the URL gives it, without a lookup:
// a name that always means this machine ("localhost", "ip6-localhost", "ip6-loopback" or any name
// under "localhost", in any case, with or without the final dot), or a literal address that is
// loopback, private, link-local or unspecified (IPv4 also in its IPv6-mapped form; QUrl has
// already turned "2130706433" or "0x7f.1" into "127.0.0.1"). Any other name is not internal here.
bool isInternalHost(const QString& host);

// What a host reaches, judged by every address it has.
enum class HostReach
{
  External,   // a literal address outside the internal ranges, or a name whose addresses all are
  Internal,   // isInternalHost, or a name with at least one internal address
  NoAddress,  // a name that has no address (the lookup failed or found none)
  NoAnswer,   // a name whose lookup did not answer within the limit, or could not be started
};

// Long enough for the system resolver to try its servers and give up on its own.
constexpr std::chrono::milliseconds kHostLookupLimit{20000};
// Lookups that may run at once, those left running past their limit included: past it, a name is
// not looked up (NoAnswer) until one of them ends.
constexpr int kMaxRunningHostLookups = 8;

// A name is looked up on a thread of its own and waited for at most `limit`; a lookup that does not
// answer in time is left to end there on its own.
HostReach hostReach(const QString& host, std::chrono::milliseconds limit = kHostLookupLimit);

// The addresses of a host name in its ASCII (ACE) form, empty when it has none or the lookup
// failed. Blocking; any thread.
using HostLookup = QList<QHostAddress> (*)(const QByteArray& name);
// Puts `lookup` in the place of the system's (nullptr restores the system's) and answers the
// lookup it replaces. For tests, which never send a name to a resolver; a lookup already running
// ends with the one it started with.
HostLookup setHostLookup(HostLookup lookup);

// Why an address was refused, said of what the caller calls it (noun: "download address" gives
// "download address is not https"); empty for AddressRefusal::None.
QString addressRefusalText(AddressRefusal refusal, const QString& noun);
