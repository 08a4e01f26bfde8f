#include "InfoServer.h"

#include "LibraryLog.h"

#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <utility>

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
// the answer within answerMs. `firstBytes` is called once, when its first bytes have been read.
class Connection : public QObject
{
public:
  Connection(QTcpSocket* socket, std::uint16_t port, const QByteArray& infoBody, const InfoServerLimits& limits,
             std::function<void(Connection*)> firstBytes, QObject* parent)
    : QObject(parent), m_socket(socket), m_expectedHost("127.0.0.1:" + QByteArray::number(port)), m_infoBody(infoBody),
      m_answerMs(limits.answerMs), m_firstBytes(std::move(firstBytes))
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
  // Some of its request has been read.
  bool heardFrom() const { return !m_buffer.isEmpty(); }

  // Reads what the peer has sent and Qt has not taken yet, as a readyRead would, so that a
  // request already in the socket is seen (and answered, when whole) before the connection is
  // weighed for closing.
  void takeWaiting()
  {
    char byte = 0;
    if (!m_answered && ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
      m_socket->waitForReadyRead(0);
  }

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
    const bool first = m_buffer.isEmpty();
    m_buffer += m_socket->read(kMaxHeaderBytes + 1 - m_buffer.size());
    if (m_buffer.isEmpty())
      return;
    const int end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0 ? m_buffer.size() > kMaxHeaderBytes : end + 4 > kMaxHeaderBytes)
      respond(textReply(431, "Request Header Fields Too Large"));
    else if (end >= 0)
      respond(answer(m_buffer.left(end)));
    // Last: what it calls may close this connection.
    if (first && m_firstBytes)
      m_firstBytes(this);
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
  const std::function<void(Connection*)> m_firstBytes;
  QTimer m_deadline;
  QByteArray m_buffer;
  bool m_answered = false;
};

// The listening socket and its connections, on the server's thread. At most maxConnections are
// open at once, and accepting never pauses for room: a peer waiting in the backlog is accepted
// and what it has sent is read at once (a whole request is answered then and there), and at the
// limit it is then weighed against the connections still waiting for their request, whose sockets
// are read first too. A newcomer that has sent nothing takes the place of the oldest connection
// past its grace (graceMs from its accept) that has sent nothing, or, when no connection that has
// sent nothing is left in its grace either, the oldest past its grace that has sent part of its
// request. When none may give way, the newcomer is closed: not at once, for its request may be a
// moment behind its connection, but as soon as the next peer is accepted and it still has sent
// nothing; until its first bytes or that next peer it is one over the limit. So a connection
// younger than graceMs is never closed for a peer that has sent nothing, and a request on its way
// is not cut. A newcomer that has sent part or all of its request takes the place of the oldest
// connection still waiting for its request, one that has sent nothing first; when every other has
// been answered, one that has sent part is closed, and one that was answered goes once its peer
// has taken the answer. A peer that sends slowly is still bounded by its deadline. One wake
// accepts at most kBacklog peers, so a flood of them cannot keep the thread from the sockets it
// serves. A failed accept (no descriptors left, most likely) pauses accepting, and it tries again
// after kAcceptRetryMs: a time without descriptors neither ends the serving nor spins. The socket
// is our own rather than a QTcpServer's, which takes running out of descriptors for a passing
// error and tries again at once, for as long as it lasts.
class Acceptor : public QObject
{
public:
  Acceptor(std::uint16_t port, const QByteArray& infoBody, const InfoServerLimits& limits, const InfoServerClock& clock)
    : m_port(port), m_infoBody(infoBody), m_limits(limits), m_clock(clock)
  {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kAcceptRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
      m_notifier->setEnabled(true);
      acceptPending();
    });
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
    std::int64_t acceptedMs;  // on m_clock
  };
  using OpenList = std::list<OpenConnection>;

  bool overLimit() const { return int(m_open.size()) > m_limits.maxConnections; }

  // The connection that gives way to `newcomer` (see the class comment): another one, the
  // newcomer itself, or none (end()) when the newcomer was answered and goes by itself. The list
  // is oldest first and the clock never goes back, so the first of a kind found is the oldest.
  OpenList::iterator findRoom(OpenList::iterator newcomer)
  {
    const std::int64_t now = m_clock();
    auto silentPast = m_open.end();
    auto silentYoung = m_open.end();
    auto heardPast = m_open.end();
    auto heardYoung = m_open.end();
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
    {
      if (it == newcomer)
        continue;
      Connection* connection = it->connection;
      connection->takeWaiting();
      if (!connection->awaitingRequest())
        continue;
      const bool young = it->acceptedMs + m_limits.graceMs > now;
      auto& kind = connection->heardFrom() ? (young ? heardYoung : heardPast) : (young ? silentYoung : silentPast);
      if (kind == m_open.end())
        kind = it;
    }
    const Connection* arrived = newcomer->connection;
    if (arrived->awaitingRequest() && !arrived->heardFrom())
    {
      if (silentPast != m_open.end())
        return silentPast;
      if (heardPast != m_open.end() && silentYoung == m_open.end())
        return heardPast;
      return newcomer;
    }
    for (const auto candidate : {silentPast, silentYoung, heardPast, heardYoung})
      if (candidate != m_open.end())
        return candidate;
    return arrived->awaitingRequest() ? newcomer : m_open.end();
  }

  // Weighs a connection that has just been read against the others when over the limit: closes
  // the one that gives way, or puts a newcomer that has sent nothing on probation.
  void admit(OpenList::iterator newcomer)
  {
    if (!overLimit())
      return;
    const auto give = findRoom(newcomer);
    if (give == m_open.end())
      return;
    Connection* connection = give->connection;
    if (give == newcomer && !connection->heardFrom())
    {
      m_probation = connection;
      return;
    }
    m_open.erase(give);
    connection->close();
  }

  // Another peer has been accepted: the newcomer on probation is closed if it still has sent
  // nothing, and weighed again otherwise.
  void settleProbation()
  {
    Connection* connection = std::exchange(m_probation, nullptr);
    if (!connection)
      return;
    connection->takeWaiting();
    const auto it = find(connection);
    if (connection->awaitingRequest() && !connection->heardFrom())
    {
      m_open.erase(it);
      connection->close();
      return;
    }
    admit(it);
  }

  // The first bytes of a connection read by the event loop: the newcomer on probation is weighed
  // again. Inside acceptPending the newcomer is settled there.
  void onFirstBytes(Connection* connection)
  {
    if (m_accepting || connection != m_probation)
      return;
    m_accepting = true;
    m_probation = nullptr;
    admit(find(connection));
    m_accepting = false;
  }

  OpenList::iterator find(const QObject* connection)
  {
    return std::find_if(m_open.begin(), m_open.end(),
                        [&](const OpenConnection& open) { return open.connection == connection; });
  }

  void acceptPending()
  {
    if (m_fd < 0 || m_accepting)
      return;
    m_accepting = true;
    for (int accepted = 0; accepted < kBacklog;)
    {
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
        break;
      }
      ++accepted;
      m_acceptFailing = false;
      settleProbation();
      auto* socket = new QTcpSocket;
      if (!socket->setSocketDescriptor(qintptr(fd)))
      {
        delete socket;
        ::close(fd);
        continue;
      }
      auto* connection = new Connection(
        socket, m_port, m_infoBody, m_limits, [this](Connection* heard) { onFirstBytes(heard); }, &m_connections);
      m_open.push_back({connection, m_clock()});
      connect(connection, &QObject::destroyed, this, &Acceptor::onConnectionEnded);
      connection->takeWaiting();
      admit(std::prev(m_open.end()));
    }
    m_accepting = false;
  }

  void onConnectionEnded(QObject* ended)
  {
    if (m_closing)
      return;
    if (ended == m_probation)
      m_probation = nullptr;
    // A connection closed to make room has left the list already.
    const auto it = find(ended);
    if (it != m_open.end())
      m_open.erase(it);
  }

  const std::uint16_t m_port;
  const QByteArray m_infoBody;
  const InfoServerLimits m_limits;
  const InfoServerClock m_clock;
  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;  // on m_fd; disabled while an accept failure rests
  QTimer m_retry;
  OpenList m_open;                    // accepted and not yet closed, oldest first
  Connection* m_probation = nullptr;  // the last of m_open: a newcomer over the limit that has sent nothing
  bool m_accepting = false;           // inside acceptPending
  bool m_acceptFailing = false;
  bool m_closing = false;  // the destructor runs
  QObject m_connections;   // the parent of every Connection
};
}  // namespace

std::int64_t steadyMilliseconds()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

InfoServer::InfoServer(std::uint16_t port, QByteArray infoBody, InfoServerLimits limits, InfoServerClock clock)
  : m_port(port), m_infoBody(std::move(infoBody)), m_limits(limits), m_clock(std::move(clock))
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
  Acceptor acceptor(m_port, m_infoBody, m_limits, m_clock);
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
