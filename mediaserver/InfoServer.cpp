#include "InfoServer.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace mediaserver
{
namespace
{
constexpr int kMaxHeaderBytes = 8 * 1024;
constexpr int kRequestDeadlineMs = 5000;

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
// child of the listener; deletes itself when the peer goes or the deadline passes.
class Connection : public QObject
{
public:
  Connection(QTcpSocket* socket, std::uint16_t port, const QByteArray& infoBody, QObject* parent)
    : QObject(parent), m_socket(socket), m_expectedHost("127.0.0.1:" + QByteArray::number(port)),
      m_infoBody(infoBody)
  {
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A client that sends nothing, or its headers a byte at a time, is cut off.
    QTimer::singleShot(kRequestDeadlineMs, this, [this] {
      m_socket->abort();
      deleteLater();
    });
    onReadyRead();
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
      const QByteArray line = lines[i].trimmed();
      const int colon = line.indexOf(':');
      if (colon <= 0)
        return textReply(400, "Bad Request");
      if (line.left(colon).trimmed().toLower() == "host")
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
    m_socket->disconnectFromHost();
  }

  QTcpSocket* m_socket;
  const QByteArray m_expectedHost;
  const QByteArray m_infoBody;
  QByteArray m_buffer;
  bool m_answered = false;
};
}  // namespace

InfoServer::InfoServer(std::uint16_t port, QByteArray infoBody) : m_port(port), m_infoBody(std::move(infoBody))
{
  setObjectName("TikoServer");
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
  QTcpServer listener;
  if (!listener.listen(QHostAddress::LocalHost, m_port))
  {
    m_bound.set_value(listener.errorString().toStdString());
    return;
  }
  QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
    while (QTcpSocket* socket = listener.nextPendingConnection())
      new Connection(socket, m_port, m_infoBody, &listener);
  });
  m_bound.set_value(std::string());
  exec();
}
}  // namespace mediaserver
