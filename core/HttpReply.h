#pragma once
// A reply that speaks HTTP/1.1 itself over one plain or TLS socket, for the guarded transfers
// (core/ReplyGuard.h). It reads from its socket only while its read buffer has room, whatever the
// body's framing: a body sent as one huge chunk is held as tightly as any other. What a reply holds
// is its read buffer, as much again in the socket's own buffer (at least kMinSocketBufferBytes, at
// most kSocketBufferBytes, which is also the socket's buffer when the reply's is unbounded), and a
// response head of at most kMaxHeadBytes or a chunk line of at most kMaxLineBytes.
//
// One request per connection (Connection: close). Redirects are not followed (the caller judges
// them), the body is not decoded, no cache or cookies are used; the socket goes through the
// application's proxy setting. The request's headers are sent as set, with Host, Content-Length
// and Connection its own, and User-Agent "Mozilla/5.0" when the request names none. The request's
// transfer timeout ends a transfer in which nothing was sent or received for that long, with
// OperationCanceledError as abort() gives. An answer of status 400 and up ends with the error Qt
// gives for that status, its body still readable; a body cut short ends with
// RemoteHostClosedError.
//
// Threads: made, used and deleted on one thread, which runs the event loop serving its socket;
// every signal is emitted there. Not deleted from inside one of its own signals (deleteLater there).

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <memory>
#include <optional>

class HttpReply : public QNetworkReply
{
  Q_OBJECT
public:
  static constexpr qint64 kSocketBufferBytes = 1 << 20;
  static constexpr qint64 kMinSocketBufferBytes = 64 << 10;
  static constexpr int kMaxHeadBytes = 64 << 10;
  static constexpr int kMaxLineBytes = 4 << 10;

  // Sends a GET, or a POST of postBody, for request; the reply is parent's child.
  HttpReply(const QNetworkRequest& request, std::optional<QByteArray> postBody, QObject* parent);
  ~HttpReply() override;
  HttpReply(const HttpReply&) = delete;
  HttpReply& operator=(const HttpReply&) = delete;

  void abort() override;
  qint64 bytesAvailable() const override;
  bool isSequential() const override { return true; }
  // 0: no bound. At most this much of the body waits unread in the reply.
  void setReadBufferSize(qint64 size) override;

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  enum class Stage
  {
    Connecting,
    Head,
    Body,
    Done,
  };
  enum class Framing
  {
    None,     // no body (204, 304)
    Length,   // Content-Length bytes
    Chunked,  // chunked transfer coding
    Close,    // until the peer closes
  };
  enum class ChunkStep
  {
    Size,
    Data,
    DataEnd,
    Trailer,
  };

  void sendRequest();
  void onSocketError(QAbstractSocket::SocketError error);
  void onDisconnected();
  void onStalled();
  // Reads what the socket offers while there is room, parses it and tells what changed.
  void pump();
  void schedulePump();
  // How much more the socket may give now.
  qint64 room() const;
  // Takes what it can of m_raw; false on a protocol fault (already failed).
  bool parse();
  bool parseHead(qint64 end);
  bool parseChunked();
  // What the body may still take before the read buffer is full.
  qint64 bodySpace() const;
  // Takes one line of a chunked body from m_raw into line; Waiting while its end has not come,
  // Failed (already failed) when it runs past kMaxLineBytes.
  enum class Line
  {
    Taken,
    Waiting,
    Failed
  };
  Line takeChunkLine(QByteArray& line);
  qint64 buffered() const { return m_body.size() - m_bodyPos; }
  void takeBody(qint64 count);
  void complete();
  void fail(NetworkError code, const QString& text);
  void finish();

  struct SocketDeleter
  {
    void operator()(QTcpSocket* socket) const;
  };

  QNetworkRequest m_request;
  std::optional<QByteArray> m_postBody;
  std::unique_ptr<QTcpSocket, SocketDeleter> m_socket;
  // A plain http request through an http proxy goes to the proxy in absolute form, as browsers
  // and Qt's own client send it; https goes through the proxy's tunnel.
  bool m_viaHttpProxy = false;
  QByteArray m_proxyAuthorization;
  QTimer m_stall;
  Stage m_stage = Stage::Connecting;
  Framing m_framing = Framing::Close;
  ChunkStep m_chunkStep = ChunkStep::Size;
  QByteArray m_raw;   // bytes from the socket not parsed yet
  QByteArray m_body;  // body bytes not read yet, from m_bodyPos on
  qint64 m_bodyPos = 0;
  qint64 m_remaining = 0;  // of the Content-Length body or of the current chunk
  qint64 m_received = 0;   // body bytes so far
  qint64 m_total = -1;     // the announced length, -1 when there is none
  qint64 m_headBytes = 0;  // of the head or the trailer so far
  bool m_peerClosed = false;
  bool m_pumpQueued = false;
  bool m_pumping = false;
  bool m_grew = false;  // body bytes arrived that readyRead has not told of
};
