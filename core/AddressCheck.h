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

// Why an address was refused, said of what the caller calls it (noun: "download address" gives
// "download address is not https"); empty for AddressRefusal::None.
QString addressRefusalText(AddressRefusal refusal, const QString& noun);
