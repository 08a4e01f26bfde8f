#pragma once
// Whether the program may fetch from an address it was configured with (update service, module
// downloads): https, or plain http only to a loopback host (127.0.0.0/8, ::1 or "localhost"),
// which serves the tests and local services. The refusal's text names the address as its caller
// calls it.
//
// Threads: any thread.

#include <QString>

enum class AddressRefusal
{
  None,                  // the address may be used
  Missing,               // empty
  NoHost,                // not a URL, or one without a host
  PlainHttpNotLoopback,  // http to a host that is not loopback
  NotHttps,              // any other scheme
};

AddressRefusal checkFetchAddress(const QString& address);

// Whether a host names this machine or its local networks: "localhost", or a literal address that
// is loopback, private, link-local or unspecified (IPv4 also in its IPv6-mapped form), as the URL
// gives it (QUrl has already turned "2130706433" or "0x7f.1" into "127.0.0.1"). A name that merely
// resolves to such an address is not recognised.
bool isInternalHost(const QString& host);

// Why an address was refused, said of what the caller calls it (noun: "download address" gives
// "download address is not https"); empty for AddressRefusal::None.
QString addressRefusalText(AddressRefusal refusal, const QString& noun);
