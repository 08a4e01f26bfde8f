// The info server at its connection limit: while a flood of peers holds every connection, the
// server goes on accepting, and the page's requests, sent in one write or in two, are answered.
//
// Nothing here depends on how fast the machine is. The server's clock stands still, so every
// connection stays in its grace and none of them may give way to a peer that has sent nothing; the
// server's time limits lie far beyond every wait. The clock also parks the server's thread when
// the test asks, so that the page's bytes, and the peer behind it, are in the server's sockets
// before it looks at them. Every wait is for a state (bytes taken by the server's side, peers
// closed, an answer), with a hang check of many seconds.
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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
constexpr int kGraceMs = 100;
constexpr int kFarMs = 120000;  // the server's time limits: never reached while a test runs
constexpr int kWaitMs = 30000;  // hang check of every wait
constexpr int kRequests = 8;    // page requests per row
constexpr int kBatch = 40;      // peers opened at once: fewer than the server's backlog holds

sockaddr_in loopback(quint16 port)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking connection to the port; -1 when it cannot be made.
int connectTo(quint16 port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

// Sends the bytes and waits until the server's side has taken them all (nothing left unsent or
// unacknowledged): from then on they wait in the server's socket.
bool sendTaken(int fd, const QByteArray& bytes)
{
  if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
    return false;
  return QTest::qWaitFor(
    [&] {
      int unacknowledged = -1;
      return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    },
    kWaitMs);
}

// The server has closed its side: the end of the stream (or a reset) is there to read.
bool closedByServer(int fd)
{
  pollfd peer{fd, POLLIN, 0};
  return ::poll(&peer, 1, 0) == 1 && peer.revents != 0;
}

// What the server sends until it closes.
QByteArray answerOf(int fd)
{
  QByteArray reply;
  char chunk[4096];
  pollfd readable{fd, POLLIN, 0};
  while (::poll(&readable, 1, kWaitMs) == 1)
  {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      break;
    reply.append(chunk, int(got));
  }
  return reply;
}

QByteArray infoRequest(quint16 port)
{
  return "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

// A whole request in one write; true when it is answered 200. The server accepts in order, so
// once it has answered, it has accepted every peer that connected before.
bool answered(quint16 port)
{
  const int fd = connectTo(port);
  const bool ok = fd >= 0 && sendTaken(fd, infoRequest(port)) && answerOf(fd).startsWith("HTTP/1.1 200 OK\r\n");
  ::close(fd);
  return ok;
}

// The server's clock: stands still at 0, so every connection stays in its grace. Asked to hold,
// it parks the server's thread at its next reading until it is released, or lets one reading
// through and parks the thread at the one after.
class ParkingClock
{
public:
  mediaserver::InfoServerClock function()
  {
    return [this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (m_hold && m_passes == 0)
      {
        m_parked = true;
        m_changed.notify_all();
        m_changed.wait(lock);
      }
      m_parked = false;
      if (m_hold)
        --m_passes;
      return std::int64_t(0);
    };
  }

  void hold()
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
  }
  bool waitParked()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_parked; });
  }
  // The parked reading goes on; the next one parks.
  void step()
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_passes = 1;
    m_parked = false;
    m_changed.notify_all();
  }
  void release()
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = false;
    m_passes = 0;
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;  // guards the members below
  std::condition_variable m_changed;
  bool m_hold = false;
  bool m_parked = false;
  int m_passes = 0;  // readings let through while holding
};

// Released before the server is stopped, whichever way the test leaves.
struct ReleaseOnExit
{
  ParkingClock& clock;
  ~ReleaseOnExit() { clock.release(); }
};

enum class PeerKind
{
  Silent,   // connects and sends nothing
  OneByte,  // connects, sends the first byte of a request and stalls
};

// Peers of one kind on the test's thread. Each one the server has closed is opened again by
// refill(); they are opened a batch at a time, fewer than the server's backlog holds.
class Flood
{
public:
  Flood(quint16 port, PeerKind kind) : m_port(port), m_kind(kind) {}
  ~Flood()
  {
    for (const int fd : m_fds)
      ::close(fd);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Fills the server's `limit` connections with peers, a batch at a time, each batch followed by
  // a page request that the server answers once it has accepted the batch.
  bool fill(int limit)
  {
    while (int(m_fds.size()) < limit)
    {
      const int batch = std::min(kBatch, limit - int(m_fds.size()));
      for (int i = 0; i < batch; ++i)
        if (!add())
          return false;
      if (!answered(m_port))
        return false;
    }
    return true;
  }

  // Opens again every peer the server has closed, and more, up to `count` peers in all.
  bool refill(int count)
  {
    for (int& fd : m_fds)
      if (closedByServer(fd))
      {
        ::close(fd);
        fd = open();
        if (fd < 0)
          return false;
      }
    while (int(m_fds.size()) < count)
      if (!add())
        return false;
    return true;
  }

  bool add()
  {
    m_fds.push_back(open());
    return m_fds.back() >= 0;
  }

  int size() const { return int(m_fds.size()); }

  // Waits until the server has closed all but `kept` of the peers.
  bool closedAllBut(int kept) const
  {
    return QTest::qWaitFor(
      [&] {
        int open = 0;
        for (const int fd : m_fds)
          open += closedByServer(fd) ? 0 : 1;
        return open <= kept;
      },
      kWaitMs);
  }

private:
  int open() const
  {
    const int fd = connectTo(m_port);
    if (fd >= 0 && m_kind == PeerKind::OneByte && !sendTaken(fd, "G"))
    {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  const quint16 m_port;
  const PeerKind m_kind;
  std::vector<int> m_fds;
};

// The flood holds every connection, all of them in their grace. Each round more peers come than
// the server may hold: it must accept them and close all but as many as it holds (one more for a
// newcomer that has sent nothing, which waits for the next peer). Then the page's request comes,
// its first write already in the server's socket, with another peer of the flood behind it: the
// server reads it before it weighs it, and it takes the place of a peer of the flood; its second
// write, if any, follows, and it is answered.
TEST(InfoServerRoom, AcceptsAtTheLimitAndAnswersThePageWhileAFloodHoldsEveryConnection)
{
  const struct
  {
    const char* name;
    PeerKind kind;
    int limit;
    int split;  // where the request is cut in two writes; 0: one write
  } rows[] = {
    {"silent peers, one write", PeerKind::Silent, 32, 0},
    {"silent peers, two writes", PeerKind::Silent, 32, 20},
    {"one-byte peers, one write", PeerKind::OneByte, 32, 0},
    {"one-byte peers, two writes", PeerKind::OneByte, 32, 20},
    {"200 silent peers, two writes", PeerKind::Silent, 200, 20},
    {"200 one-byte peers, two writes", PeerKind::OneByte, 200, 20},
  };
  constexpr int kBeyondLimit = 20;  // peers of each round beyond those the server may hold
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const quint16 port = freePort();
    ParkingClock clock;
    mediaserver::InfoServer server(port, "{}", {kFarMs, kFarMs, row.limit, kGraceMs}, clock.function());
    const ReleaseOnExit released{clock};
    std::string error;
    ASSERT_TRUE(server.startListening(error)) << error;
    const QByteArray request = infoRequest(port);
    const QByteArray first = row.split ? request.left(row.split) : request;
    const QByteArray rest = row.split ? request.mid(row.split) : QByteArray();

    Flood flood(port, row.kind);
    ASSERT_TRUE(flood.fill(row.limit));
    for (int i = 0; i < kRequests; ++i)
    {
      SCOPED_TRACE(i);
      ASSERT_TRUE(flood.refill(row.limit + kBeyondLimit + i));
      ASSERT_TRUE(flood.closedAllBut(row.limit + 1)) << "the server accepts at its limit";

      clock.hold();
      const int trigger = connectTo(port);  // a reading of the clock parks the server
      ASSERT_GE(trigger, 0);
      ASSERT_TRUE(clock.waitParked());
      const int page = connectTo(port);
      ASSERT_GE(page, 0);
      EXPECT_TRUE(sendTaken(page, first));
      EXPECT_TRUE(flood.add());
      clock.release();

      EXPECT_TRUE(rest.isEmpty() || sendTaken(page, rest));
      const QByteArray reply = answerOf(page);
      EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
      ::close(page);
      ::close(trigger);
    }
    clock.release();
    server.stopListening();
  }
}

// A connection accepted while there was room, whose request then waits unread in its socket while
// it is in its grace, is read before a newcomer is weighed against it: a newcomer that has sent
// part of its request takes the place of the oldest connection that has sent nothing, and the
// page's connection, the oldest of all, is not it.
TEST(InfoServerRoom, ReadsAConnectionInItsGraceBeforeWeighingANewcomerAgainstIt)
{
  constexpr int kLimit = 32;
  for (const int split : {0, 20})
  {
    SCOPED_TRACE(split);
    const quint16 port = freePort();
    ParkingClock clock;
    mediaserver::InfoServer server(port, "{}", {kFarMs, kFarMs, kLimit, kGraceMs}, clock.function());
    const ReleaseOnExit released{clock};
    std::string error;
    ASSERT_TRUE(server.startListening(error)) << error;
    const QByteArray request = infoRequest(port);
    const QByteArray first = split ? request.left(split) : request;
    const QByteArray rest = split ? request.mid(split) : QByteArray();

    const int page = connectTo(port);
    ASSERT_GE(page, 0);
    Flood silent(port, PeerKind::Silent);
    for (int i = 0; i < kLimit - 2; ++i)
      ASSERT_TRUE(silent.add());
    ASSERT_TRUE(answered(port));  // the page and the silent peers are all accepted

    clock.hold();
    const int trigger = connectTo(port);  // the last place left; a reading of the clock parks the server
    ASSERT_GE(trigger, 0);
    ASSERT_TRUE(clock.waitParked());
    EXPECT_TRUE(sendTaken(page, first));
    Flood stalled(port, PeerKind::OneByte);
    EXPECT_TRUE(stalled.add());
    clock.release();

    EXPECT_TRUE(rest.isEmpty() || sendTaken(page, rest));
    const QByteArray reply = answerOf(page);
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
    EXPECT_TRUE(silent.closedAllBut(kLimit - 3)) << "a silent peer gave way";
    ::close(page);
    ::close(trigger);
    clock.release();
    server.stopListening();
  }
}
// A newcomer that has sent nothing while none may give way is not closed before the next peer
// comes: the page's connection reaches the server before its request, which arrives while the
// server is weighing it, and it is answered.
TEST(InfoServerRoom, ANewcomerThatHasSentNothingWaitsForTheNextPeerBeforeItIsClosed)
{
  constexpr int kLimit = 32;
  const quint16 port = freePort();
  ParkingClock clock;
  mediaserver::InfoServer server(port, "{}", {kFarMs, kFarMs, kLimit, kGraceMs}, clock.function());
  const ReleaseOnExit released{clock};
  std::string error;
  ASSERT_TRUE(server.startListening(error)) << error;

  // Each peer below the limit is one reading of the clock, at its accept: stepping through them
  // leaves the server idle with every place taken.
  Flood silent(port, PeerKind::Silent);
  clock.hold();
  for (int i = 0; i < kLimit; ++i)
  {
    ASSERT_TRUE(silent.add());
    ASSERT_TRUE(clock.waitParked()) << "the server accepts peer " << i;
    clock.step();
  }

  const int page = connectTo(port);
  ASSERT_GE(page, 0);
  ASSERT_TRUE(clock.waitParked()) << "the server accepts the page's connection";
  clock.step();
  ASSERT_TRUE(clock.waitParked()) << "the server weighs it, having read nothing";
  EXPECT_TRUE(sendTaken(page, infoRequest(port)));
  clock.release();

  const QByteArray reply = answerOf(page);
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
  EXPECT_TRUE(silent.closedAllBut(kLimit - 1)) << "a silent peer gave way to the page";
  ::close(page);
  clock.release();
  server.stopListening();
}
}  // namespace
