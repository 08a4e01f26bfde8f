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
// package cap and a redirect to an address the service's own check refuses; an abort() ends with
// 1503. A destination with a symbolic link on its way through the cache is neither hashed nor
// written: it ends like one that cannot be opened (1500).
//
// Memory stays flat whatever the size of the file: Qt holds at most kReadBufferBytes of the body
// unread, and each piece is hashed and written from one buffer of kBufferBytes as it arrives.
//
// Threads: lives and runs on the worker thread with its endpoint and reply.

#include "bridge/ResponseCode.h"
#include "update/Sha1Stream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QNetworkReply;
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

Q_SIGNALS:
  void start();
  void progress(qint64 bytesReceived, qint64 bytesTotal);
  void finish(ResponseCode code);

private Q_SLOTS:
  void onReadyRead();
  void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void onFinished();

private:
  void dropReply();
  bool isTruncated() const;
  bool isOverCap() const;
  // Reads what the reply holds into m_buffer and appends it, a buffer at a time.
  void drain();
  // Hashes and stores one piece of the body; false once the body went over the cap (the reply is
  // then aborted and may already have finished).
  bool append(const char* data, qint64 size);

  static constexpr int kBufferBytes = 256 * 1024;
  static constexpr qint64 kReadBufferBytes = 1 << 20;

  UpdateEndpoint& m_endpoint;
  QPointer<QNetworkReply> m_reply;  // owned by the endpoint's network manager; deleted by us
  std::unique_ptr<QSaveFile> m_file;
  QElapsedTimer m_elapsed;
  QString m_expectedHash;
  QTimer m_completionTimer;
  QString m_urlPath;
  QString m_destination;
  Sha1Stream m_hash;      // of the running reply's body so far
  QByteArray m_buffer;    // every read of the body goes through it; made on the first
  qint64 m_received = 0;  // body bytes of the running reply
  bool m_writeFailed = false;
  bool m_abortRequested = false;
  bool m_completed = false;
};
