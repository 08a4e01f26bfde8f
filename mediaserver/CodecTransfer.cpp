/*
 * Fetches a URL into a file on a thread of its own: download starts a QThread that runs transfer
 * and blocks until it ends, so the caller sees a plain synchronous call. transfer opens the
 * target, sends one uncached GET without following redirects, and stores each readyRead chunk in
 * an event loop that runs until the reply finishes. Size caps and a deadline abort the reply
 * early. The first reason recorded, the HTTP status, Qt's error and a Content-Length check then
 * decide the TransferResult.
 */
#include "CodecTransfer.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace mediaserver
{
namespace
{
// Bounds Qt's buffer for the reply at 1 MiB (1048576 bytes).
constexpr qint64 kReadBufferBytes = 1 << 20;

// Runs on the transfer thread, from the request to the reply's end.
TransferResult transfer(const QUrl& url, const QString& targetPath, qint64 maxBytes, int timeoutMs)
{
  QFile target(targetPath);
  if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return {TransferResult::Failed, "cannot write the archive: " + target.errorString().toStdString()};
  QNetworkAccessManager network;
  // A loopback URL goes straight to the local host, never through a configured proxy.
  if (url.host() == QLatin1String("127.0.0.1"))
    network.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // The body as sent: naming the encoding stops Qt from unpacking gzip or deflate on the fly, so
  // what is counted against the cap is what arrived.
  request.setRawHeader("Accept-Encoding", "identity");

  std::string failure;
  qint64 received = 0;
  QEventLoop loop;
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  // What is not read yet waits in the socket, not in memory.
  reply->setReadBufferSize(kReadBufferBytes);
  // Only the first reason is kept; aborting makes the reply finish, which quits the loop.
  auto fail = [&](std::string reason) {
    if (failure.empty())
      failure = std::move(reason);
    reply->abort();
  };

  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { fail("the time limit passed"); });
  // Refuses an oversized body from its declared length before any of it is read.
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes)
      fail("the archive is larger than allowed");
  });
  auto store = [&] {
    const QByteArray data = reply->readAll();
    received += data.size();
    if (received > maxBytes)
      fail("the archive is larger than allowed");
    else if (target.write(data) != data.size())
      fail("cannot write the archive: " + target.errorString().toStdString());
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, store);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  deadline.start(timeoutMs);
  // A reply already finished would not emit finished again, so the loop is not entered.
  if (!reply->isFinished())
    loop.exec();
  // Data that arrived without a readyRead being handled is still counted and written.
  if (failure.empty() && reply->bytesAvailable() > 0)
    store();

  TransferResult result;
  // Status is 0 when no HTTP answer came.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A 404 is tested before reply->error(), which Qt also sets for a 404.
  if (!failure.empty())
    result.error = failure;
  else if (status == 404)
    result.outcome = TransferResult::NotFound;
  else if (reply->error() != QNetworkReply::NoError)
    result.error = reply->errorString().toStdString();
  else if (status != 200)
    result.error = "the service answered " + std::to_string(status);
  else if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
           length.isValid() && length.toLongLong() != received)
    result.error = "the archive arrived incomplete";
  else if (!target.flush())
    result.error = "cannot write the archive: " + target.errorString().toStdString();
  else
    result.outcome = TransferResult::Received;
  return result;
}
}  // namespace

TransferResult download(const QUrl& url, const QString& targetPath, qint64 maxBytes, int timeoutMs)
{
  TransferResult result;
  // The lambda writes result by reference; wait() ensures it is set before it is returned.
  std::unique_ptr<QThread> thread(QThread::create([&] { result = transfer(url, targetPath, maxBytes, timeoutMs); }));
  thread->setObjectName(QStringLiteral("TikoCodecFetcher"));
  thread->start();
  thread->wait();
  return result;
}
}  // namespace mediaserver
