#pragma once
// The rules every transfer of the program keeps, whatever it fetches:
// - a redirect is followed only to an address that checkFetchAddress accepts, and never from
//   https down to plain http;
// - the body is taken as sent: no content decoding, so a compressed body cannot grow in memory
//   past what arrived;
// - a reply whose announced or received size passes its cap is aborted as soon as it does, so a
//   body that nobody reads yet never holds more than its cap and one network read in memory.
//
// guardRequest prepares a request before it is sent; guardReply watches the reply it gave. On a
// breach onBreach is called once with the reason, then the reply is aborted (it finishes with
// QNetworkReply::OperationCanceledError). The caller decides how to word and log it.
//
// Threads: the thread the reply lives on; onBreach runs there, inside the reply's signal.

#include <QString>
#include <QtGlobal>

#include <functional>

class QNetworkReply;
class QNetworkRequest;

// Redirects checked by guardReply (the request must go through this before it is sent) and the
// body as sent.
void guardRequest(QNetworkRequest& request);

// Where redirects may lead besides the address check: anywhere it allows, or only to the origin
// (scheme, host and port) the reply came from.
enum class RedirectScope
{
  CheckedAddress,
  SameOrigin,
};

// maxBytes < 0: no size cap. The reply must come from a request prepared by guardRequest. A read
// buffer size suits only a caller that reads all it can at every readyRead: Qt reports no progress
// for what waits in a full buffer.
void guardReply(QNetworkReply* reply, qint64 maxBytes, std::function<void(const QString& why)> onBreach,
                RedirectScope scope = RedirectScope::CheckedAddress);
