// The info server at its connection limit: peers that connect, send nothing and connect again as
// soon as they are closed must not cut the page's requests, sent in one write or in two.
//
// The grace a new connection is given runs on a clock the test moves, so nothing here depends on
// how fast the machine is: every wait is for a state (bytes taken by the server's side, peers
// closed, an answer), and the time limits of the server are kept far beyond any of them.
#include "fixtures/FreePort.h"
#include "mediaserver/InfoServer.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
constexpr int kGraceMs = 100;
constexpr int kFarMs = 120000;  // the server's time limits: never reached while a test runs
constexpr int kWaitMs = 60000;  // hang check of every wait
constexpr int kRequests = 8;    // page requests per row

sockaddr_in loopback(quint16 port)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The server's clock: stands still until the test moves it.
class ManualClock
{
public:
  mediaserver::InfoServerClock function()
  {
    return [this] { return m_nowMs.load(); };
  }
  void advance(std::int64_t ms) { m_nowMs += ms; }

private:
  std::atomic<std::int64_t> m_nowMs{0};
};

// `count` connections that send nothing, on a thread of their own; each one the server closes is
// closed here too and opened again at once. They are first opened a batch at a time, fewer than
// the server's backlog holds, and `settle` waits after each batch until the server has taken it:
// a connection the backlog drops would stand open on this side alone and never be refilled.
class RefilledIdlePeers
{
public:
  RefilledIdlePeers(quint16 port, int count, const std::function<void()>& settle)
    : m_address(loopback(port)), m_sockets(size_t(count), -1)
  {
    if (::pipe(m_stop) != 0)
      return;
    constexpr int kBatch = 40;
    // After the last settled batch the server has room for settle's own connection, and for the
    // one before it, which may not have gone yet.
    for (int opened = 0; opened < count; ++opened)
    {
      m_sockets[size_t(opened)] = open();
      if ((opened + 1) % kBatch == 0 && opened + 1 < count - 2)
        settle();
    }
    m_thread = std::thread([this] { run(); });
  }

  ~RefilledIdlePeers()
  {
    if (m_thread.joinable())
    {
      ::write(m_stop[1], "s", 1);
      m_thread.join();
    }
    for (const int fd : m_sockets)
      ::close(fd);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }

  // Connections the server has closed so far.
  int closedByServer() const { return m_closed.load(); }

private:
  int open() const
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
    return fd;
  }

  void run()
  {
    std::vector<pollfd> watched(m_sockets.size() + 1);
    for (;;)
    {
      watched[0] = {m_stop[0], POLLIN, 0};
      for (size_t i = 0; i < m_sockets.size(); ++i)
        watched[i + 1] = {m_sockets[i], POLLIN, 0};
      if (::poll(watched.data(), watched.size(), -1) < 0)
        continue;
      if (watched[0].revents)
        return;
      for (size_t i = 0; i < m_sockets.size(); ++i)
      {
        if (!watched[i + 1].revents)
          continue;
        ::close(m_sockets[i]);
        m_sockets[i] = open();
        ++m_closed;
      }
    }
  }

  const sockaddr_in m_address;
  std::vector<int> m_sockets;  // the peers' thread's while it runs
  int m_stop[2] = {-1, -1};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
};

// The page's side of one request, on a blocking socket of the test's thread.
class PageRequest
{
public:
  explicit PageRequest(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
  {
    const sockaddr_in address = loopback(port);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~PageRequest() { ::close(m_fd); }
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;

  bool connected() const { return m_connected; }

  // Sends the bytes and waits until the server's side has taken them all (nothing left unsent or
  // unacknowledged): from then on they wait in the server's socket.
  bool sendTaken(const QByteArray& bytes)
  {
    if (::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
      return false;
    return QTest::qWaitFor(
      [&] {
        int unacknowledged = -1;
        return ::ioctl(m_fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
      },
      kWaitMs);
  }

  // What the server sends until it closes.
  QByteArray answer()
  {
    QByteArray reply;
    char chunk[4096];
    pollfd readable{m_fd, POLLIN, 0};
    while (::poll(&readable, 1, kWaitMs) == 1)
    {
      const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (got <= 0)
        break;
      reply.append(chunk, int(got));
    }
    return reply;
  }

private:
  const int m_fd;
  bool m_connected = false;
};

// Waits until the peers have been closed at least `count` times.
bool peersClosed(const RefilledIdlePeers& peers, int count)
{
  return QTest::qWaitFor([&] { return peers.closedByServer() >= count; }, kWaitMs);
}

// One more idle peer than the server holds, so one always waits to take a place. Each page request
// is made while the idle peers that were there before it count as idle; its first bytes are then
// taken by the server's side and the clock moves once more, so that its connection is as old as
// any and every other connection of that moment is closed for a newcomer before the request goes
// on. An idle peer is closed in its place; the page's connection never is.
TEST(InfoServerRoom, AnswersThePageWhileRefilledIdlePeersHoldEveryConnection)
{
  const struct
  {
    const char* name;
    int limit;
    int split;  // where the request is cut in two writes; 0: one write
  } rows[] = {
    {"32 connections, one write", 32, 0},
    {"32 connections, two writes", 32, 20},
    {"200 connections, one write", 200, 0},
    {"200 connections, two writes", 200, 20},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const quint16 port = freePort();
    ManualClock clock;
    mediaserver::InfoServer server(port, "{}", {kFarMs, kFarMs, row.limit, kGraceMs}, clock.function());
    std::string error;
    ASSERT_TRUE(server.startListening(error)) << error;
    const QByteArray request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    const QByteArray first = row.split ? request.left(row.split) : request;
    const QByteArray rest = row.split ? request.mid(row.split) : QByteArray();

    // The server accepts in order: once a request made after them is answered, it holds them all.
    RefilledIdlePeers idle(port, row.limit + 1, [&] {
      PageRequest probe(port);
      EXPECT_TRUE(probe.sendTaken(request));
      EXPECT_TRUE(probe.answer().startsWith("HTTP/1.1 200 OK\r\n"));
    });
    // Until the server has had to close one: from then on it holds as many as it may.
    ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock.advance(kGraceMs);
        return idle.closedByServer() > 0;
      },
      kWaitMs));

    for (int i = 0; i < kRequests; ++i)
    {
      SCOPED_TRACE(i);
      const int closedBefore = idle.closedByServer();
      clock.advance(kGraceMs);
      PageRequest page(port);
      ASSERT_TRUE(page.connected());
      ASSERT_TRUE(page.sendTaken(first));
      // Every connection open when the clock moved gives way, but for the previous request's.
      ASSERT_TRUE(peersClosed(idle, closedBefore + row.limit - 1));

      const int closedWhileOld = idle.closedByServer();
      clock.advance(kGraceMs);
      ASSERT_TRUE(peersClosed(idle, closedWhileOld + row.limit - 2));

      EXPECT_TRUE(rest.isEmpty() || page.sendTaken(rest));
      const QByteArray reply = page.answer();
      EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
    }
    server.stopListening();
  }
}
}  // namespace
