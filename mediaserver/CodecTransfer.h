#pragma once
// One GET of a codec archive into a file, run on a thread of its own while the caller waits.
//
// Threads: download may be called from any thread, several at once; each call makes its own
// thread, network manager and event loop, and joins the thread before it returns.

#include <QString>
#include <QUrl>

#include <string>

namespace mediaserver
{
struct TransferResult
{
  enum Outcome
  {
    Received,  // status 200 with the whole body
    NotFound,  // status 404
    Failed,    // anything else; error says what
  };
  Outcome outcome = Failed;
  std::string error;
};

// Writes the body to the file at targetPath (replacing what it held). Redirects are not
// followed. The body is asked for and taken as sent (no content decoding) and read through a
// bounded buffer; fails once more than maxBytes of it arrive or the transfer has not ended after
// timeoutMs.
TransferResult download(const QUrl& url, const QString& targetPath, qint64 maxBytes, int timeoutMs);
}  // namespace mediaserver
