#include "core/HttpReply.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
bool isHttps(const QUrl& url)
{
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The error Qt's own reply ends with for an answer of this status (400 and up).
struct StatusError
{
  int status;
  QNetworkReply::NetworkError error;
};
constexpr StatusError kStatusErrors[] = {
  {400, QNetworkReply::ProtocolInvalidOperationError},
  {401, QNetworkReply::AuthenticationRequiredError},
  {403, QNetworkReply::ContentAccessDenied},
  {404, QNetworkReply::ContentNotFoundError},
  {405, QNetworkReply::ContentOperationNotPermittedError},
  {407, QNetworkReply::ProxyAuthenticationRequiredError},
  {409, QNetworkReply::ContentConflictError},
  {410, QNetworkReply::ContentGoneError},
  {418, QNetworkReply::ProtocolInvalidOperationError},
  {500, QNetworkReply::InternalServerError},
  {501, QNetworkReply::OperationNotImplementedError},
  {503, QNetworkReply::ServiceUnavailableError},
};

QNetworkReply::NetworkError statusError(int status)
{
  for (const StatusError& row : kStatusErrors)
    if (row.status == status)
      return row.error;
  return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
}

// The reply's error for the socket's.
struct SocketErrorRow
{
  QAbstractSocket::SocketError socket;
  QNetworkReply::NetworkError reply;
};
constexpr SocketErrorRow kSocketErrors[] = {
  {QAbstractSocket::ConnectionRefusedError, QNetworkReply::ConnectionRefusedError},
  {QAbstractSocket::HostNotFoundError, QNetworkReply::HostNotFoundError},
  {QAbstractSocket::RemoteHostClosedError, QNetworkReply::RemoteHostClosedError},
  {QAbstractSocket::SocketTimeoutError, QNetworkReply::TimeoutError},
  {QAbstractSocket::SslHandshakeFailedError, QNetworkReply::SslHandshakeFailedError},
  {QAbstractSocket::SslInternalError, QNetworkReply::SslHandshakeFailedError},
  {QAbstractSocket::SslInvalidUserDataError, QNetworkReply::SslHandshakeFailedError},
  {QAbstractSocket::ProxyConnectionRefusedError, QNetworkReply::ProxyConnectionRefusedError},
  {QAbstractSocket::ProxyNotFoundError, QNetworkReply::ProxyNotFoundError},
  {QAbstractSocket::ProxyAuthenticationRequiredError, QNetworkReply::ProxyAuthenticationRequiredError},
};

QNetworkReply::NetworkError socketError(QAbstractSocket::SocketError error)
{
  for (const SocketErrorRow& row : kSocketErrors)
    if (row.socket == error)
      return row.reply;
  return QNetworkReply::UnknownNetworkError;
}

// A length as HTTP writes it: digits only (hex for a chunk), no sign, no more than fits.
bool parseLength(const QByteArray& text, int base, qint64& value)
{
  if (text.isEmpty() || text.size() > 15)
    return false;
  for (const char c : text)
    if (!(c >= '0' && c <= '9') && !(base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))
      return false;
  bool ok = false;
  value = text.toLongLong(&ok, base);
  return ok;
}
}  // namespace

void HttpReply::SocketDeleter::operator()(QTcpSocket* socket) const
{
  // The reply may go from inside a signal that the socket is emitting.
  socket->disconnect();
  socket->abort();
  socket->deleteLater();
}

HttpReply::HttpReply(const QNetworkRequest& request, std::optional<QByteArray> postBody, QObject* parent)
  : QNetworkReply(parent), m_request(request), m_postBody(std::move(postBody))
{
  const QUrl url = request.url();
  setRequest(request);
  setUrl(url);
  setOperation(m_postBody ? QNetworkAccessManager::PostOperation : QNetworkAccessManager::GetOperation);
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);

  const bool https = isHttps(url);
  if (!https && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
  {
    QMetaObject::invokeMethod(
      this,
      [this] { fail(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(this->url().scheme())); },
      Qt::QueuedConnection);
    return;
  }
  QTcpSocket* socket = nullptr;
  if (https)
  {
    auto* ssl = new QSslSocket;
    ssl->setSslConfiguration(request.sslConfiguration());
    connect(ssl, &QSslSocket::encrypted, this, &HttpReply::sendRequest);
    connect(ssl, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
              Q_EMIT sslErrors(errors);
              fail(SslHandshakeFailedError,
                   errors.isEmpty() ? QStringLiteral("SSL handshake failed") : errors.first().errorString());
            });
    socket = ssl;
  }
  else
  {
    socket = new QTcpSocket;
    connect(socket, &QTcpSocket::connected, this, &HttpReply::sendRequest);
  }
  m_socket.reset(socket);
  // What is not read yet waits in the kernel, whose window then closes.
  socket->setReadBufferSize(kSocketBufferBytes);
  connect(socket, &QTcpSocket::readyRead, this, &HttpReply::pump);
  connect(socket, &QTcpSocket::bytesWritten, this, [this] {
    if (m_stall.isActive())
      m_stall.start();
  });
  connect(socket, &QTcpSocket::errorOccurred, this, &HttpReply::onSocketError);
  connect(socket, &QTcpSocket::disconnected, this, &HttpReply::onDisconnected);

  m_stall.setSingleShot(true);
  connect(&m_stall, &QTimer::timeout, this, &HttpReply::onStalled);
  if (request.transferTimeout() > 0)
  {
    m_stall.setInterval(request.transferTimeout());
    m_stall.start();
  }

  const quint16 port = quint16(url.port(https ? 443 : 80));
  if (https)
  {
    static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
    return;
  }
  // The application's proxy for this address, asked as for a URL request: a socket left to its
  // default would ask for a raw connection and tunnel through an http proxy.
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
  const QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
  if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
  {
    m_viaHttpProxy = true;
    if (!proxy.user().isEmpty())
      m_proxyAuthorization = "Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64();
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(proxy.hostName(), proxy.port());
    return;
  }
  socket->setProxy(proxy);
  socket->connectToHost(url.host(), port);
}

HttpReply::~HttpReply() = default;

void HttpReply::sendRequest()
{
  const QUrl url = this->url();
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty())
    target = "/";
  if (url.hasQuery())
    target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':'))
    host = '[' + host + ']';
  if (url.port() != -1 && url.port() != (isHttps(url) ? 443 : 80))
    host += ':' + QByteArray::number(url.port());

  if (m_viaHttpProxy)
    target = "http://" + host + target;
  QByteArray head = (m_postBody ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!m_proxyAuthorization.isEmpty())
    head += "Proxy-Authorization: " + m_proxyAuthorization + "\r\n";
  bool agent = false;
  for (const QByteArray& name : m_request.rawHeaderList())
  {
    const QByteArray lower = name.toLower();
    if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "proxy-authorization")
      continue;
    agent = agent || lower == "user-agent";
    head += name + ": " + m_request.rawHeader(name) + "\r\n";
  }
  if (!agent)
    head += "User-Agent: Mozilla/5.0\r\n";
  if (m_postBody)
    head += "Content-Length: " + QByteArray::number(m_postBody->size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (m_postBody)
    head += *m_postBody;
  m_stage = Stage::Head;
  if (m_stall.isActive())
    m_stall.start();
  m_socket->write(head);
}

void HttpReply::onSocketError(QAbstractSocket::SocketError error)
{
  // The peer's close ends a body that runs until then; what is left in the buffers is read first.
  if (error == QAbstractSocket::RemoteHostClosedError && m_stage >= Stage::Head)
    return onDisconnected();
  fail(socketError(error), m_socket->errorString());
}

void HttpReply::onDisconnected()
{
  m_peerClosed = true;
  schedulePump();
}

void HttpReply::onStalled()
{
  fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void HttpReply::setReadBufferSize(qint64 size)
{
  QNetworkReply::setReadBufferSize(size);
  // As much again may wait in the socket: an event loop that turns slowly still moves a buffer's
  // worth at every turn.
  if (m_socket)
    m_socket->setReadBufferSize(size > 0 ? std::clamp<qint64>(size, kMinSocketBufferBytes, kSocketBufferBytes)
                                         : kSocketBufferBytes);
  schedulePump();
}

qint64 HttpReply::bytesAvailable() const
{
  return buffered() + QNetworkReply::bytesAvailable();
}

qint64 HttpReply::readData(char* data, qint64 maxSize)
{
  const qint64 count = std::min(maxSize, buffered());
  if (count <= 0)
    return m_stage == Stage::Done ? -1 : 0;
  std::memcpy(data, m_body.constData() + m_bodyPos, size_t(count));
  m_bodyPos += count;
  if (m_bodyPos == m_body.size())
  {
    m_body.clear();
    m_bodyPos = 0;
  }
  // Room again: the socket may give more.
  schedulePump();
  return count;
}

void HttpReply::schedulePump()
{
  if (m_pumpQueued || m_stage == Stage::Done)
    return;
  m_pumpQueued = true;
  QMetaObject::invokeMethod(
    this,
    [this] {
      m_pumpQueued = false;
      pump();
    },
    Qt::QueuedConnection);
}

qint64 HttpReply::room() const
{
  if (m_stage == Stage::Head)
    return std::max<qint64>(0, kMaxHeadBytes - m_raw.size());
  if (m_stage == Stage::Body && m_framing == Framing::Chunked && m_chunkStep != ChunkStep::Data)
    return std::max<qint64>(0, kMaxLineBytes - m_raw.size());
  if (m_stage != Stage::Body)
    return 0;
  if (readBufferSize() <= 0)
    return kSocketBufferBytes;
  return readBufferSize() - buffered() - m_raw.size();
}

void HttpReply::pump()
{
  if (m_pumping || m_stage == Stage::Done || m_stage == Stage::Connecting || !m_socket)
    return;
  const QPointer<HttpReply> self = this;
  m_pumping = true;
  bool ok = true;
  for (;;)
  {
    ok = parse();
    if (!self)
      return;
    if (!ok || m_stage == Stage::Done)
      break;
    const qint64 space = room();
    if (space <= 0 || m_socket->bytesAvailable() <= 0)
      break;
    const QByteArray more = m_socket->read(std::min(space, m_socket->bytesAvailable()));
    if (more.isEmpty())
      break;
    m_raw += more;
    if (m_stall.isActive())
      m_stall.start();
  }
  m_pumping = false;
  if (!ok)
    return;
  // What the peer sent before it closed has been taken; a body that runs until the close ends here.
  const bool ended = m_stage == Stage::Done || (m_peerClosed && m_socket->bytesAvailable() <= 0 && room() > 0);
  if (m_grew)
  {
    m_grew = false;
    Q_EMIT readyRead();
    if (!self || isFinished())
      return;
    Q_EMIT downloadProgress(m_received, m_total);
    if (!self || isFinished())
      return;
  }
  if (!ended)
    return;
  if (m_stage == Stage::Done)
    return complete();
  if (m_stage == Stage::Body && m_framing == Framing::Close)
  {
    m_stage = Stage::Done;
    return complete();
  }
  fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
}

bool HttpReply::parse()
{
  while (!m_raw.isEmpty() || (m_stage == Stage::Body && m_framing == Framing::None))
  {
    if (m_stage == Stage::Head)
    {
      const qint64 end = m_raw.indexOf("\r\n\r\n");
      if (end < 0)
      {
        if (m_raw.size() >= kMaxHeadBytes)
        {
          fail(ProtocolFailure, QStringLiteral("the response head is over %1 bytes").arg(kMaxHeadBytes));
          return false;
        }
        return true;
      }
      // The caller may have ended the reply, or let it go, on hearing the head.
      const QPointer<HttpReply> self = this;
      if (!parseHead(end) || !self || isFinished())
        return false;
      continue;
    }
    if (m_stage != Stage::Body)
      return true;
    switch (m_framing)
    {
      case Framing::None:
        m_stage = Stage::Done;
        return true;
      case Framing::Length:
      {
        const qint64 space = bodySpace();
        const qint64 count = std::min({m_remaining, qint64(m_raw.size()), space});
        if (count <= 0)
          return true;
        takeBody(count);
        m_remaining -= count;
        if (m_remaining == 0)
        {
          m_stage = Stage::Done;
          return true;
        }
        break;
      }
      case Framing::Close:
      {
        const qint64 space = bodySpace();
        const qint64 count = std::min<qint64>(m_raw.size(), space);
        if (count <= 0)
          return true;
        takeBody(count);
        break;
      }
      case Framing::Chunked:
      {
        const qint64 before = m_raw.size();
        const ChunkStep step = m_chunkStep;
        if (!parseChunked())
          return false;
        if (m_stage == Stage::Done || (m_raw.size() == before && m_chunkStep == step))
          return true;
        break;
      }
    }
  }
  return true;
}

bool HttpReply::parseHead(qint64 end)
{
  const QList<QByteArray> lines = m_raw.left(end).split('\n');
  m_raw.remove(0, int(end) + 4);
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  qint64 code = 0;
  if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1].size() != 3 ||
      !parseLength(status[1], 10, code) || code < 100)
  {
    fail(ProtocolFailure, QStringLiteral("the response has no status line"));
    return false;
  }
  // An interim answer: the final one follows.
  if (code < 200)
    return true;

  QList<QPair<QByteArray, QByteArray>> headers;
  for (qsizetype i = 1; i < lines.size(); ++i)
  {
    const QByteArray line = lines[i].trimmed();
    const qint64 colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (same == headers.end())
      headers.append({name, value});
    else
      same->second += ", " + value;
  }
  setAttribute(QNetworkRequest::HttpStatusCodeAttribute, int(code));
  setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, status.mid(2).join(' '));
  setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, isHttps(url()));

  m_framing = Framing::Close;
  for (const auto& [name, value] : std::as_const(headers))
  {
    setRawHeader(name, value);
    if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
      m_framing = value.toLower().trimmed().endsWith("chunked") ? Framing::Chunked : Framing::Close;
  }
  if (m_framing != Framing::Chunked)
  {
    const QByteArray length = rawHeader("Content-Length");
    if (!length.isNull())
    {
      if (!parseLength(length, 10, m_remaining))
      {
        fail(ProtocolFailure, QStringLiteral("the response's length is not a number"));
        return false;
      }
      m_framing = Framing::Length;
      m_total = m_remaining;
    }
  }
  if (code == 204 || code == 304 || (m_framing == Framing::Length && m_remaining == 0))
    m_framing = Framing::None;
  m_stage = Stage::Body;
  const QPointer<HttpReply> self = this;
  Q_EMIT metaDataChanged();
  return self != nullptr;
}

qint64 HttpReply::bodySpace() const
{
  return readBufferSize() > 0 ? readBufferSize() - buffered() : std::numeric_limits<qint64>::max();
}

HttpReply::Line HttpReply::takeChunkLine(QByteArray& line)
{
  const qint64 end = m_raw.indexOf('\n');
  if (end < 0)
  {
    if (m_raw.size() < kMaxLineBytes)
      return Line::Waiting;
    fail(ProtocolFailure, QStringLiteral("a chunk line is over %1 bytes").arg(kMaxLineBytes));
    return Line::Failed;
  }
  line = m_raw.left(end);
  m_raw.remove(0, end + 1);
  return Line::Taken;
}

bool HttpReply::parseChunked()
{
  switch (m_chunkStep)
  {
    case ChunkStep::Size:
    {
      QByteArray line;
      if (const Line taken = takeChunkLine(line); taken != Line::Taken)
        return taken == Line::Waiting;
      line = line.trimmed();
      if (const qint64 extension = line.indexOf(';'); extension >= 0)
        line = line.left(extension).trimmed();
      if (!parseLength(line, 16, m_remaining))
      {
        fail(ProtocolFailure, QStringLiteral("a chunk's size is not a number"));
        return false;
      }
      m_chunkStep = m_remaining == 0 ? ChunkStep::Trailer : ChunkStep::Data;
      m_headBytes = 0;
      return true;
    }
    case ChunkStep::Data:
    {
      const qint64 space = bodySpace();
      const qint64 count = std::min({m_remaining, qint64(m_raw.size()), space});
      if (count > 0)
      {
        takeBody(count);
        m_remaining -= count;
      }
      if (m_remaining == 0)
        m_chunkStep = ChunkStep::DataEnd;
      return true;
    }
    case ChunkStep::DataEnd:
    case ChunkStep::Trailer:
    {
      QByteArray line;
      if (const Line taken = takeChunkLine(line); taken != Line::Taken)
        return taken == Line::Waiting;
      const bool empty = line.trimmed().isEmpty();
      if (m_chunkStep == ChunkStep::DataEnd)
      {
        if (!empty)
        {
          fail(ProtocolFailure, QStringLiteral("a chunk does not end where its size says"));
          return false;
        }
        m_chunkStep = ChunkStep::Size;
        return true;
      }
      // Trailer fields are skipped, up to the size a head may have.
      m_headBytes += line.size() + 1;
      if (m_headBytes > kMaxHeadBytes)
      {
        fail(ProtocolFailure, QStringLiteral("the response head is over %1 bytes").arg(kMaxHeadBytes));
        return false;
      }
      if (empty)
        m_stage = Stage::Done;
      return true;
    }
  }
  return true;
}

void HttpReply::takeBody(qint64 count)
{
  if (m_bodyPos > 0 && m_bodyPos >= m_body.size() / 2)
  {
    m_body.remove(0, int(m_bodyPos));
    m_bodyPos = 0;
  }
  m_body.append(m_raw.constData(), int(count));
  m_raw.remove(0, int(count));
  m_received += count;
  m_grew = true;
}

void HttpReply::complete()
{
  const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 400)
  {
    setError(statusError(status), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    const QPointer<HttpReply> self = this;
    Q_EMIT errorOccurred(error());
    if (!self || isFinished())
      return;
  }
  finish();
}

void HttpReply::fail(NetworkError code, const QString& text)
{
  if (isFinished())
    return;
  m_stage = Stage::Done;
  m_stall.stop();
  if (m_socket)
    m_socket->abort();
  setError(code, text);
  const QPointer<HttpReply> self = this;
  Q_EMIT errorOccurred(code);
  if (self && !isFinished())
    finish();
}

void HttpReply::finish()
{
  m_stage = Stage::Done;
  m_stall.stop();
  // One request per connection: whatever the peer sends after the body is not read.
  if (m_socket)
    m_socket->abort();
  setFinished(true);
  Q_EMIT finished();
}

void HttpReply::abort()
{
  if (isFinished())
    return;
  close();
  m_body.clear();
  m_bodyPos = 0;
  fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}
