#pragma once
// One file of a release: streamed from the update service into a save file beside its
// destination and verified by SHA-1. The destination is replaced only by a complete transfer; a
// transfer that fails leaves it as it was. A destination that already holds the expected bytes is
// not fetched again.
//
// Every download ends once, with finish: through the completion timer (already present), the
// reply's end, a destination that cannot be opened (1500, at once), or its destruction while it
// runs (1504). A transfer with no data for the endpoint's transfer time-out ends with 1501, as
// do a body shorter than its Content-Length, a body announced or grown over the endpoint's
// package cap, a redirect the guard refuses (core/ReplyGuard.h) and a transfer that has not
// finished by its deadline (deadlineMs: it grows with the announced size, so a peer that trickles
// a byte now and then cannot keep the download, and the downloader, busy for ever); an abort()
// ends with 1503. A destination with a symbolic link on its way through the cache is neither hashed nor
// written: it ends like one that cannot be opened (1500).
//
// Memory stays flat whatever the size of the file: Qt holds at most the guard's read buffer of the body
// unread, and each piece is hashed and written from one buffer of kBufferBytes as it arrives.
//
// Threads: lives and runs on the worker thread with its endpoint and reply.

#include "bridge/ResponseCode.h"
#include "update/Sha1Stream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class GuardedReply;
class QSaveFile;
class UpdateEndpoint;

class UpdateDownload : public QObject
{
  Q_OBJECT
public:
  UpdateDownload(UpdateEndpoint& endpoint, const QString& urlPath, const QString& destination,
                 const QString& expectedHash, QObject* parent = nullptr);
  ~UpdateDownload() override;

  void startDownload();
  bool isRunning() const;
  // The destination's SHA-1 equals the expected hash, compared as text (case-sensitively).
  bool isAlreadyDownloaded() const;
  void abort();
  void complete(ResponseCode code);

  QString destination() const { return m_destination; }

  // The time a download of bytes (-1: not announced, counted as the package cap) may take: a
  // base for the connection and the server's first answer, and the bytes at a rate far below
  // any usable line.
  static constexpr qint64 kDeadlineBaseMs = 10 * 60 * 1000;
  static constexpr qint64 kMinimumBytesPerSecond = 16 * 1024;
  qint64 deadlineMs(qint64 bytes) const;

  // Milliseconds on a monotonic clock.
  using Clock = std::function<qint64()>;
  // For tests: the clock the deadline is read from at every piece of the body (the timer, which
  // ends a download that sends nothing, keeps real time).
  void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
  void start();
  void progress(qint64 bytesReceived, qint64 bytesTotal);
  void finish(ResponseCode code);

private Q_SLOTS:
  void onReadyRead();
  void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void onFinished();

private:
  // Sets the deadline timer to fire in inMs, within what a timer can keep.
  void startDeadline(qint64 inMs);
  // Ends the transfer once it has run past its deadline; true when it did.
  bool stopPastDeadline();
  // The deadline for what the reply announced (the cap when it announced nothing).
  qint64 currentDeadlineMs() const;
  void dropReply();
  bool isTruncated() const;
  bool isOverCap() const;
  // Reads what the reply holds into m_buffer and appends it, a buffer at a time.
  void drain();
  // Hashes and stores one piece of the body; false once the body went over the cap (the reply is
  // then aborted and may already have finished).
  bool append(const char* data, qint64 size);

  static constexpr int kBufferBytes = 256 * 1024;

  UpdateEndpoint& m_endpoint;
  std::unique_ptr<GuardedReply> m_reply;  // the running transfer; deleted from the event loop when it ends
  std::unique_ptr<QSaveFile> m_file;
  QElapsedTimer m_elapsed;
  Clock m_clock;
  qint64 m_startedMs = 0;  // on m_clock
  QTimer m_deadline;
  QString m_expectedHash;
  QTimer m_completionTimer;
  QString m_urlPath;
  QString m_destination;
  Sha1Stream m_hash;      // of the running reply's body so far
  QByteArray m_buffer;    // every read of the body goes through it; made on the first
  qint64 m_received = 0;  // body bytes of the running reply
  bool m_writeFailed = false;
  bool m_abortRequested = false;
  bool m_pastDeadline = false;
  bool m_completed = false;
};
