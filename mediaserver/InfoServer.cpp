#include "InfoServer.h"

#include "LibraryLog.h"

#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

namespace mediaserver
{
namespace
{
constexpr int kMaxHeaderBytes = 8 * 1024;
// After a failed accept (out of descriptors, most likely) the listener rests this long.
constexpr int kAcceptRetryMs = 250;

// The characters of a header name besides letters and digits (an HTTP "token").
constexpr char kNameSymbols[] = "!#$%&'*+-.^_`|~";

bool isHeaderName(const QByteArray& name)
{
  if (name.isEmpty())
    return false;
  for (const char c : name)
  {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !std::strchr(kNameSymbols, c))
      return false;
  }
  return true;
}

struct Reply
{
  int status;
  const char* reason;
  QByteArray contentType;
  QByteArray body;
  QByteArray extraHeaders;
};

Reply textReply(int status, const char* reason, QByteArray extraHeaders = {})
{
  return {status, reason, "text/plain; charset=utf-8", QByteArray(reason) + "\n", std::move(extraHeaders)};
}

// One request on one connection, from its accept to its close. Lives on the server's thread, as a
// child of the acceptor's connection list; deletes itself when the peer goes or its deadline
// passes: the whole request must arrive within requestMs of the accept, and the peer must take
// the answer within answerMs.
class Connection : public QObject
{
public:
  Connection(QTcpSocket* socket, std::uint16_t port, const QByteArray& infoBody, const InfoServerLimits& limits,
             QObject* parent)
    : QObject(parent), m_socket(socket), m_expectedHost("127.0.0.1:" + QByteArray::number(port)), m_infoBody(infoBody),
      m_answerMs(limits.answerMs)
  {
    m_socket->setParent(this);
    // Qt reads no more from the peer than one request's headers before they are handled.
    m_socket->setReadBufferSize(kMaxHeaderBytes + 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A client that sends nothing, or its headers a byte at a time, is cut off.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &Connection::close);
    m_deadline.start(limits.requestMs);
    onReadyRead();
  }

  // Still waiting for its whole request: the kind of connection that gives way to a new one.
  bool awaitingRequest() const { return !m_answered; }

  // Drops the peer at once; the object goes when the event loop next runs.
  void close()
  {
    m_deadline.stop();
    m_socket->abort();
    deleteLater();
  }

private:
  void onReadyRead()
  {
    if (m_answered)
    {
      m_socket->readAll();  // a request body, or a second request: not read
      return;
    }
    m_buffer += m_socket->read(kMaxHeaderBytes + 1 - m_buffer.size());
    const int end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0 ? m_buffer.size() > kMaxHeaderBytes : end + 4 > kMaxHeaderBytes)
    {
      respond(textReply(431, "Request Header Fields Too Large"));
      return;
    }
    if (end >= 0)
      respond(answer(m_buffer.left(end)));
  }

  Reply answer(const QByteArray& head) const
  {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
      return textReply(400, "Bad Request");

    int hosts = 0;
    bool hostMatches = false;
    for (int i = 1; i < lines.size(); ++i)
    {
      QByteArray line = lines[i];
      if (line.endsWith('\r'))
        line.chop(1);
      // A blank before the colon, or a folded line, would let a peer's "Host : x" be read apart
      // from how a proxy in front of it read it: refused, as HTTP asks.
      const int colon = line.indexOf(':');
      if (colon <= 0 || !isHeaderName(line.left(colon)))
        return textReply(400, "Bad Request");
      if (line.left(colon).toLower() == "host")
      {
        ++hosts;
        hostMatches = line.mid(colon + 1).trimmed() == m_expectedHost;
      }
    }
    if (hosts != 1 || !hostMatches)
      return textReply(403, "Forbidden");

    const QByteArray& method = requestLine[0];
    QByteArray path = requestLine[1];
    const int query = path.indexOf('?');
    if (query >= 0)
      path.truncate(query);
    if (path != "/info")
      return textReply(404, "Not Found");
    if (method != "GET")
      return textReply(405, "Method Not Allowed", "Allow: GET\r\n");
    return {200, "OK", "application/json", m_infoBody, {}};
  }

  void respond(const Reply& reply)
  {
    m_answered = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n";
    out += reply.extraHeaders;
    out += "\r\n";
    out += reply.body;
    m_socket->write(out);
    m_deadline.start(m_answerMs);
    m_socket->disconnectFromHost();
  }

  QTcpSocket* m_socket;
  const QByteArray m_expectedHost;
  const QByteArray m_infoBody;
  const int m_answerMs;
  QTimer m_deadline;
  QByteArray m_buffer;
  bool m_answered = false;
};

// The listening socket and its connections, on the server's thread. At most maxConnections are
// open at once. At the limit a new peer takes the place of the oldest connection still waiting for
// its request, so idle peers cannot hold the page's request back; when every open connection has
// been answered, accepting pauses until one of them ends. A failed accept (no descriptors left,
// most likely) pauses it too, and it tries again after kAcceptRetryMs: a time without descriptors
// neither ends the serving nor spins. The socket is our own rather than a QTcpServer's, which
// takes running out of descriptors for a passing error and tries again at once, for as long as it
// lasts.
class Acceptor : public QObject
{
public:
  Acceptor(std::uint16_t port, const QByteArray& infoBody, const InfoServerLimits& limits)
    : m_port(port), m_infoBody(infoBody), m_limits(limits)
  {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kAcceptRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &Acceptor::acceptPending);
  }

  ~Acceptor() override
  {
    m_closing = true;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = -1;
    const QObjectList connections = m_connections.children();
    qDeleteAll(connections);
  }

  bool listen(std::string& error)
  {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int reuse = 1;
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, kBacklog) != 0)
    {
      error = std::strerror(errno);
      return false;
    }
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &Acceptor::acceptPending);
    return true;
  }

private:
  static constexpr int kBacklog = 50;

  struct OpenConnection
  {
    Connection* connection;
    unsigned round;  // the acceptPending call that accepted it
  };

  bool atLimit() const { return int(m_open.size()) >= m_limits.maxConnections; }

  // A peer waits in the backlog.
  bool peerWaiting() const
  {
    pollfd listening{m_fd, POLLIN, 0};
    return ::poll(&listening, 1, 0) == 1 && (listening.revents & POLLIN);
  }

  // Closes the oldest connection still waiting for its request; false when there is none. One
  // accepted in this same round has not had its first read yet and is kept: a burst of peers
  // cannot push out a request that is on its way.
  bool dropOldestIdle()
  {
    const auto idle = oldestIdle();
    if (idle == m_open.end() || idle->round == m_round)
      return false;
    Connection* connection = idle->connection;
    m_open.erase(idle);
    connection->close();
    return true;
  }

  bool anyIdle() const { return oldestIdle() != m_open.end(); }

  // The oldest connection still waiting for its request; end() when there is none.
  std::list<OpenConnection>::const_iterator oldestIdle() const
  {
    return std::find_if(m_open.begin(), m_open.end(),
                        [](const OpenConnection& open) { return open.connection->awaitingRequest(); });
  }

  void acceptPending()
  {
    if (m_fd < 0 || m_accepting)
      return;
    m_accepting = true;
    ++m_round;
    for (;;)
    {
      if (atLimit() && !(peerWaiting() && dropOldestIdle()))
        break;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
      {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        // Logged once until a connection is accepted again.
        if (!m_acceptFailing)
          log(LogLevel::Warning, "[MediaServer] Cannot accept a connection: %s; trying again in %d ms.",
              std::strerror(errno), kAcceptRetryMs);
        m_acceptFailing = true;
        m_notifier->setEnabled(false);
        m_retry.start();
        m_accepting = false;
        return;
      }
      m_acceptFailing = false;
      auto* socket = new QTcpSocket;
      if (!socket->setSocketDescriptor(qintptr(fd)))
      {
        delete socket;
        ::close(fd);
        continue;
      }
      auto* connection = new Connection(socket, m_port, m_infoBody, m_limits, &m_connections);
      m_open.push_back({connection, m_round});
      connect(connection, &QObject::destroyed, this, &Acceptor::onConnectionEnded);
    }
    // At the limit a waiting peer can only be let in in place of an idle connection.
    m_notifier->setEnabled(!atLimit() || anyIdle());
    m_accepting = false;
  }

  void onConnectionEnded(QObject* ended)
  {
    if (m_closing)
      return;
    // A connection closed to make room has left the list already.
    const auto it =
      std::find_if(m_open.begin(), m_open.end(), [&](const OpenConnection& open) { return open.connection == ended; });
    if (it != m_open.end())
      m_open.erase(it);
    if (!m_retry.isActive())
      acceptPending();
  }

  const std::uint16_t m_port;
  const QByteArray m_infoBody;
  const InfoServerLimits m_limits;
  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;  // on m_fd; enabled while accepting
  QTimer m_retry;
  std::list<OpenConnection> m_open;  // accepted and not yet closed, oldest first
  unsigned m_round = 0;
  bool m_accepting = false;  // inside acceptPending
  bool m_acceptFailing = false;
  bool m_closing = false;  // the destructor runs
  QObject m_connections;   // the parent of every Connection
};
}  // namespace

InfoServer::InfoServer(std::uint16_t port, QByteArray infoBody, InfoServerLimits limits)
  : m_port(port), m_infoBody(std::move(infoBody)), m_limits(limits)
{
  setObjectName(QStringLiteral("TikoServer"));
}

InfoServer::~InfoServer()
{
  stopListening();
}

bool InfoServer::startListening(std::string& error)
{
  std::future<std::string> bound = m_bound.get_future();
  start();
  error = bound.get();
  if (error.empty())
    return true;
  wait();
  return false;
}

void InfoServer::stopListening()
{
  quit();
  wait();
}

void InfoServer::run()
{
  Acceptor acceptor(m_port, m_infoBody, m_limits);
  std::string error;
  if (!acceptor.listen(error))
  {
    m_bound.set_value(error);
    return;
  }
  m_bound.set_value(std::string());
  exec();
}
}  // namespace mediaserver
