#include "update/UpdateDownload.h"

#include "core/Log.h"
#include "core/ReplyGuard.h"
#include "update/RegularFile.h"
#include "update/UpdateCache.h"
#include "update/UpdateEndpoint.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <limits>

UpdateDownload::UpdateDownload(UpdateEndpoint& endpoint, const QString& urlPath, const QString& destination,
                               const QString& expectedHash, QObject* parent)
  : QObject(parent), m_endpoint(endpoint), m_file(std::make_unique<QSaveFile>(destination)), m_clock([] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
    }),
    m_deadline(this), m_expectedHash(expectedHash), m_completionTimer(this), m_urlPath(urlPath),
    m_destination(destination)
{
  m_completionTimer.setSingleShot(true);
  connect(&m_completionTimer, &QTimer::timeout, this, [this] { complete(ResponseCode::Success); });
  m_deadline.setSingleShot(true);
  connect(&m_deadline, &QTimer::timeout, this, [this] {
    // Timers keep real time; what the reply announced may have moved the deadline since it was set.
    if (!stopPastDeadline() && m_reply && !m_reply->isFinished())
      startDeadline(currentDeadlineMs() - (m_clock() - m_startedMs));
  });
}

UpdateDownload::~UpdateDownload()
{
  const bool running = isRunning();
  m_completionTimer.stop();
  if (m_file->isOpen())
    m_file->cancelWriting();
  if (running)
    complete(ResponseCode::DownloadAbandoned);
  m_file.reset();  // an uncommitted save file removes its temporary file
  if (m_reply)
    disconnect(m_reply.get(), nullptr, this, nullptr);
  m_reply.reset();
}

bool UpdateDownload::isRunning() const
{
  return m_completionTimer.isActive() || (m_reply && !m_reply->isFinished());
}

qint64 UpdateDownload::deadlineMs(qint64 bytes) const
{
  const qint64 counted = bytes < 0 ? m_endpoint.maxPackageBytes() : bytes;
  return kDeadlineBaseMs + counted / kMinimumBytesPerSecond * 1000;
}

qint64 UpdateDownload::currentDeadlineMs() const
{
  const QVariant length = m_reply ? m_reply->reply().header(QNetworkRequest::ContentLengthHeader) : QVariant();
  return deadlineMs(length.isValid() ? length.toLongLong() : -1);
}

void UpdateDownload::startDeadline(qint64 inMs)
{
  m_deadline.start(int(std::clamp<qint64>(inMs, 1, std::numeric_limits<int>::max())));
}

bool UpdateDownload::stopPastDeadline()
{
  if (!m_reply || m_reply->isFinished() || m_clock() - m_startedMs < currentDeadlineMs())
    return false;
  ScopedLogContext context("UpdateDownload");
  logWarning("Download of %s stopped: not finished within %lld s", m_destination,
             static_cast<long long>(currentDeadlineMs() / 1000));
  m_pastDeadline = true;
  m_reply->abort();
  return true;
}

bool UpdateDownload::isAlreadyDownloaded() const
{
  // Only a regular file of the cache's own is hashed: a FIFO put at the destination would hold the
  // worker waiting for a writer.
  return !m_expectedHash.isEmpty() && regularFileHash(m_destination, m_endpoint.maxPackageBytes()) == m_expectedHash;
}

void UpdateDownload::startDownload()
{
  if (isRunning())
  {
    logWarning("Download request ignored while another download is in progress");
    return;
  }
  const QUrl url = m_endpoint.urlWithPath(m_urlPath);
  logInfo("Downloading %s to %s", url.toString(), m_destination);
  m_elapsed.start();
  Q_EMIT start();

  // Neither hashed nor written through a link: the cache's files are the cache's own.
  if (hasLinkInCache(m_destination))
  {
    logWarning("Refusing a link in the update cache: %s", m_destination);
    Q_EMIT finish(ResponseCode::DownloadFileError);
    return;
  }
  if (isAlreadyDownloaded())
  {
    m_completionTimer.start(0);
    return;
  }
  if (!m_file->open(QIODevice::WriteOnly))
  {
    Q_EMIT finish(ResponseCode::DownloadFileError);
    return;
  }

  QNetworkRequest request(url);
  request.setTransferTimeout(m_endpoint.transferTimeoutMs());
  dropReply();
  m_abortRequested = false;
  m_pastDeadline = false;
  m_received = 0;
  m_writeFailed = false;
  m_hash.reset();
  m_startedMs = m_clock();
  // Redirects only as the guard allows them, never from https down to http. Qt holds at most the
  // guard's read buffer unread, so a disk slower than the network holds back the transfer
  // instead of filling memory; onReadyRead takes everything each time, so progress and the
  // guard's counts keep pace with the body.
  m_reply = std::make_unique<GuardedReply>(m_endpoint.network(), request, m_endpoint.maxPackageBytes());
  connect(m_reply.get(), &GuardedReply::readyRead, this, &UpdateDownload::onReadyRead);
  connect(m_reply.get(), &GuardedReply::downloadProgress, this, &UpdateDownload::onDownloadProgress);
  connect(m_reply.get(), &GuardedReply::finished, this, &UpdateDownload::onFinished);
  // Each chunk goes to disk as it arrives; the guard's abort is no cancellation of ours, so the
  // download then ends with 1501.
  connect(m_reply.get(), &GuardedReply::breached, this, [destination = m_destination](const QString& why) {
    ScopedLogContext context("UpdateDownload");
    logWarning("Download of %s stopped: %s", destination, why);
  });
  startDeadline(currentDeadlineMs());
}

void UpdateDownload::abort()
{
  if (!m_reply)
    return;
  m_abortRequested = true;
  m_reply->abort();
}

// No yield after a chunk: the worker thread waits on the network between chunks anyway, and on a
// busy machine each yield may hand the processor to another program in the middle of a transfer.
void UpdateDownload::onReadyRead()
{
  if (!stopPastDeadline())
    drain();
}

// Through one buffer of our own: a fresh array for every chunk costs the allocation and its page
// faults, more than the copy itself.
void UpdateDownload::drain()
{
  if (m_buffer.isEmpty())
    m_buffer.resize(kBufferBytes);
  while (m_reply && m_reply->reply().isOpen() && m_reply->reply().bytesAvailable() > 0)
  {
    const qint64 count = m_reply->reply().read(m_buffer.data(), m_buffer.size());
    if (count <= 0 || !append(m_buffer.constData(), count))
      return;
  }
}

void UpdateDownload::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
  Q_EMIT progress(bytesReceived, bytesTotal);
}

void UpdateDownload::onFinished()
{
  if (!m_reply)
    return;
  m_deadline.stop();
  drain();  // an aborted reply is closed and gives nothing
  ResponseCode code = ResponseCode::Success;
  const QNetworkReply::NetworkError error = m_reply->reply().error();
  if (error != QNetworkReply::NoError || isTruncated() || isOverCap())
  {
    m_file->cancelWriting();
    m_file->commit();  // discards the temporary file; the destination stays as it was
    // Qt reports its own transfer time-out as a cancellation too; only abort() cancels.
    code = error == QNetworkReply::OperationCanceledError && m_abortRequested && !m_pastDeadline
             ? ResponseCode::DownloadCancelled
             : ResponseCode::DownloadNetworkError;
  }
  else
  {
    // The bytes are hashed as they arrive, so the stored file is not read again: a write or a
    // commit that failed counts as a mismatch, as a re-read of the file would find.
    const bool stored = m_file->commit() && !m_writeFailed;
    const bool matches = m_hash.hexDigest() == m_expectedHash;
    code = stored && matches ? ResponseCode::Success : ResponseCode::DownloadHashMismatch;
  }
  dropReply();
  complete(code);
}

bool UpdateDownload::append(const char* data, qint64 size)
{
  m_received += size;
  // Counted here as well: Qt reports the last chunk of a body without a length only as it
  // finishes, when the guard can no longer stop it.
  if (isOverCap())
  {
    if (m_reply && !m_reply->isFinished())
    {
      logWarning("Download of %s stopped: body is over the limit of %d bytes", m_destination,
                 m_endpoint.maxPackageBytes());
      m_reply->abort();
    }
    return false;
  }
  m_hash.addData(QByteArray::fromRawData(data, int(size)));
  if (m_file->write(data, size) != size)
    m_writeFailed = true;
  return true;
}

bool UpdateDownload::isTruncated() const
{
  // Qt may take a connection closed early for the end of the body when the server announced
  // "Connection: close"; the announced length still tells. A body Qt decoded has another size.
  const QVariant length = m_reply->reply().header(QNetworkRequest::ContentLengthHeader);
  const QByteArray encoding = m_reply->reply().rawHeader("Content-Encoding").trimmed().toLower();
  return length.isValid() && (encoding.isEmpty() || encoding == "identity") && m_received != length.toLongLong();
}

bool UpdateDownload::isOverCap() const
{
  return m_received > m_endpoint.maxPackageBytes();
}

void UpdateDownload::dropReply()
{
  if (!m_reply)
    return;
  m_deadline.stop();
  disconnect(m_reply.get(), nullptr, this, nullptr);
  m_reply.release()->deleteLater();
}

void UpdateDownload::complete(ResponseCode code)
{
  if (m_completed)
    return;
  m_completed = true;
  ScopedLogContext context("UpdateDownload");
  logInfo("Finished %s in %ds (code: %d)", m_destination, qint64(m_elapsed.isValid() ? m_elapsed.elapsed() / 1000 : 0),
          toInt(code));
  Q_EMIT finish(code);
}
