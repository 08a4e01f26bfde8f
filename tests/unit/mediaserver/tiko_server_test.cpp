// The embedded server: what it answers on loopback, what it refuses, start and stop, the codecs
// folder.
#include "fixtures/FreePort.h"
#include "mediaserver/InfoServer.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <DorvMediaServer/TikoSettings.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
// Sends the bytes and reads until the server closes; the socket's thread blocks meanwhile.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 10000)
{
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(timeoutMs))
    return "connect failed: " + socket.errorString().toUtf8();
  socket.write(request);
  socket.waitForBytesWritten(timeoutMs);
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs)
  {
    socket.waitForReadyRead(int(timeoutMs - clock.elapsed()));
    reply += socket.readAll();
  }
  return reply + socket.readAll();
}

QByteArray get(quint16 port, const QByteArray& path, const QByteArray& method = "GET")
{
  return exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                          "\r\nUser-Agent: test\r\n\r\n");
}

int statusOf(const QByteArray& reply)
{
  return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : -1;
}

QByteArray bodyOf(const QByteArray& reply)
{
  return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// Descriptor numbers below the limit that are free. Asks each number, so it needs no descriptor
// of its own (there may be none left).
int freeDescriptorsBelow(int limit)
{
  int free = 0;
  for (int fd = 0; fd < limit; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ++free;
  return free;
}

// The soft descriptor limit that leaves exactly `spare` free numbers below it.
rlim_t limitLeaving(int spare)
{
  int free = 0;
  int fd = 0;
  for (; free < spare; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ++free;
  return rlim_t(fd);
}

// Idle connections to the port, held by a child process so that only the server's side of them
// costs this process descriptors. The child connects when told, closes all but `keep` of them when
// told, and closes the rest as it ends. It runs nothing but system calls.
class IdleConnections
{
public:
  IdleConnections(quint16 port, int count, int keep) : m_sockets(size_t(count), -1)
  {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
      return;
    ::getrlimit(RLIMIT_NOFILE, &m_limit);
    m_pid = ::fork();
    if (m_pid == 0)
    {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::setrlimit(RLIMIT_NOFILE, &m_limit);  // the parent lowers its own
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char command = 0;
      if (::read(toChild[0], &command, 1) != 1)
        ::_exit(1);
      for (int& fd : m_sockets)
      {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }
      ::write(fromChild[1], "r", 1);
      if (::read(toChild[0], &command, 1) == 1)
      {
        for (size_t i = size_t(keep); i < m_sockets.size(); ++i)
          ::close(m_sockets[i]);
        ::write(fromChild[1], "c", 1);
        ::read(toChild[0], &command, 1);  // until told, or the parent goes
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
  }

  ~IdleConnections()
  {
    if (m_pid <= 0)
      return;
    ::close(m_toChild);
    ::close(m_fromChild);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }

  bool started() const { return m_pid > 0; }
  const rlimit& originalLimit() const { return m_limit; }
  // Has the child open every connection; true once it has.
  bool connect() { return tell('r'); }
  // Has the child close all but the ones it keeps; true once it has.
  bool closeMost() { return tell('c'); }

private:
  bool tell(char answer)
  {
    if (::write(m_toChild, &answer, 1) != 1)
      return false;
    pollfd wait{m_fromChild, POLLIN, 0};
    char got = 0;
    return ::poll(&wait, 1, 10000) == 1 && ::read(m_fromChild, &got, 1) == 1 && got == answer;
  }

  std::vector<int> m_sockets;
  rlimit m_limit{};
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
};

// Named before main, as main names it.
const EnvironmentValue product("DORV_MEDIA_SERVER_INFO_PRODUCT", "Dorv Taldo for Windows");

class TikoServer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    ASSERT_TRUE(m_appSupport.isValid());
    TikoSettings::SetAppSupportDir(m_appSupport.path().toStdString());
    m_port = freePort();
    TikoSettings::SetListenPort(m_port);
    TikoSettings::SetupEnvironment();
    TikoSettings::StartServer(true);
  }
  void TearDown() override { TikoSettings::StopServer(); }

  QTemporaryDir m_appSupport;
  quint16 m_port = 0;
};

TEST_F(TikoServer, InfoAnswersTheProductAndVersionAsJsonWithoutCors)
{
  // Bound before StartServer returned: the first connection needs no retry.
  const QByteArray reply = get(m_port, "/info");
  ASSERT_EQ(statusOf(reply), 200) << reply.constData();
  EXPECT_TRUE(reply.contains("Content-Type: application/json\r\n"));
  EXPECT_FALSE(reply.toLower().contains("access-control-"));
  const QJsonObject info = QJsonDocument::fromJson(bodyOf(reply)).object();
  EXPECT_EQ(info.value("product").toString(), "Dorv Taldo for Windows");
  EXPECT_EQ(info.value("version").toString(), DORV_VERSION_STRING);
  EXPECT_EQ(statusOf(get(m_port, "/info?cache=1")), 200);
}

TEST_F(TikoServer, RefusesWhatItDoesNotServe)
{
  const QByteArray port = QByteArray::number(m_port);
  const struct
  {
    const char* name;
    QByteArray request;
    int status;
  } rows[] = {
    {"other path", "GET /other HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 404},
    {"root", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 404},
    {"post", "POST /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n\r\n", 405},
    {"delete", "DELETE /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 405},
    {"foreign name", "GET /info HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
    {"localhost", "GET /info HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 403},
    {"other port", "GET /info HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
    {"no port", "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
    {"no host", "GET /info HTTP/1.1\r\n\r\n", 403},
    {"two hosts", "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n", 403},
    {"blank before the host's colon", "GET /info HTTP/1.1\r\nHost : 127.0.0.1:" + port + "\r\n\r\n", 400},
    {"tab before the host's colon", "GET /info HTTP/1.1\r\nHost\t: 127.0.0.1:" + port + "\r\n\r\n", 400},
    {"folded host line", "GET /info HTTP/1.1\r\n Host: 127.0.0.1:" + port + "\r\n\r\n", 400},
    {"blank inside a name", "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX Pad: a\r\n\r\n", 400},
    {"garbage", "HELLO\r\n\r\n", 400},
    {"9 KiB header",
     "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Pad: " + QByteArray(9 * 1024, 'a') + "\r\n\r\n", 431},
    {"endless header", "GET /info HTTP/1.1\r\nX-Pad: " + QByteArray(20 * 1024, 'a'), 431},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QByteArray reply = exchange(m_port, row.request);
    EXPECT_EQ(statusOf(reply), row.status) << reply.left(200).constData();
    EXPECT_FALSE(bodyOf(reply).contains("product"));
  }
  EXPECT_EQ(statusOf(get(m_port, "/info")), 200) << "the server goes on after refusals";
}

// A blocking TCP connection to the port that sends nothing; -1 when it cannot be made.
int idleConnection(quint16 port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

// The server has closed its side: the end of the stream (or a reset) is there to read.
bool closedByServer(int fd, int waitMs)
{
  pollfd peer{fd, POLLIN, 0};
  return ::poll(&peer, 1, waitMs) == 1 && peer.revents != 0;
}

// A peer that sends nothing, or only part of its request, is cut off once the time for its
// request has passed (a short one here), and the server goes on. Only the request's time is
// short; the answer's lies beyond every wait here.
TEST(InfoServerLimits, CutsOffAClientThatDoesNotSendItsWholeRequest)
{
  const quint16 port = freePort();
  mediaserver::InfoServer server(port, "{}", {150, 60000, 32});
  std::string error;
  ASSERT_TRUE(server.startListening(error)) << error;
  for (const QByteArray& sent : {QByteArray(), QByteArray("GET /info HTTP/1.1\r\n")})
  {
    SCOPED_TRACE(sent.constData());
    const int fd = idleConnection(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
    // Closed by the server: the end of the stream or a reset, and no answer. The wait only bounds
    // a server that never closes it.
    EXPECT_TRUE(closedByServer(fd, 60000));
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << std::strerror(errno);
    ::close(fd);
  }
  // An ordinary request has the same short time to arrive in, which a busy machine may let pass
  // before the test's own request is written: the server is asked until it answers, as it does
  // for as long as it goes on. The deadline only bounds a server that has stopped.
  QElapsedTimer clock;
  clock.start();
  int status = -1;
  while (status != 200 && clock.elapsed() < 60000)
    status = statusOf(get(port, "/info"));
  EXPECT_EQ(status, 200);
  server.stopListening();
}

// As many idle peers as the server holds connections: the page's request takes the place of the
// oldest of them and is answered, while the others stay connected. The server's own time limits
// lie far beyond every wait here, so only the room it makes can let the page's request through.
TEST(InfoServerLimits, InfoIsAnsweredWhileIdlePeersHoldEveryConnection)
{
  constexpr int kServerLimit = 32;
  constexpr int kFarMs = 120000;
  constexpr int kWaitMs = 30000;  // a hang check, far below the server's limits
  const quint16 port = freePort();
  mediaserver::InfoServer server(port, "{}", {kFarMs, kFarMs, kServerLimit});
  std::string error;
  ASSERT_TRUE(server.startListening(error)) << error;
  std::vector<int> idle;
  for (int i = 0; i < kServerLimit; ++i)
    idle.push_back(idleConnection(port));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);

  const QByteArray reply =
    exchange(port, "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n", kWaitMs);
  EXPECT_EQ(statusOf(reply), 200) << reply.constData();
  EXPECT_TRUE(closedByServer(idle.front(), kWaitMs)) << "the oldest idle connection gives way";
  for (size_t i = 1; i < idle.size(); ++i)
    EXPECT_FALSE(closedByServer(idle[i], 0)) << "idle connection " << i;
  for (const int fd : idle)
    ::close(fd);
  EXPECT_EQ(statusOf(get(port, "/info")), 200);
  server.stopListening();
}

// 100 idle peers against a process with few descriptors left. With more spare descriptors than
// the server's limit of connections, the limit keeps it from ever running out; with fewer, it runs
// out, and after a pause accepts again. Either way /info answers once most peers have gone, while
// some of them are still connected, and after all have gone.
TEST_F(TikoServer, ServesAgainAfterManyConnectionsAndNoDescriptorsLeft)
{
  constexpr int kPeers = 100;
  constexpr int kKept = 4;
  constexpr int kServerLimit = 32;
  const struct
  {
    const char* name;
    int spare;
    bool runsOut;
  } rows[] = {
    {"more descriptors than connections allowed", 48, false},
    {"fewer descriptors than connections allowed", 16, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    TestLog::instance().forget();
    {
      IdleConnections peers(m_port, kPeers, kKept);
      ASSERT_TRUE(peers.started());
      const rlim_t lowered = limitLeaving(row.spare);
      rlimit limit = peers.originalLimit();
      limit.rlim_cur = lowered;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
      const bool connected = peers.connect();
      // The server has taken what it may: all it can hold, or every descriptor there is.
      const int floor = row.runsOut ? 0 : row.spare - kServerLimit;
      const bool filled =
        connected && QTest::qWaitFor([&] { return freeDescriptorsBelow(int(lowered)) <= floor; }, 10000);
      const int freeAtPeak = freeDescriptorsBelow(int(lowered));
      // Once the server has closed some of the peers that went, it has tried to accept past its
      // last descriptor (if it ran out): only then is the limit put back.
      const bool closed = filled && peers.closeMost();
      const bool freed =
        closed && QTest::qWaitFor([&] { return freeDescriptorsBelow(int(lowered)) > freeAtPeak; }, 10000);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &peers.originalLimit()), 0);
      ASSERT_TRUE(connected);
      ASSERT_TRUE(filled) << "free descriptors: " << freeDescriptorsBelow(int(lowered));
      ASSERT_TRUE(closed);
      ASSERT_TRUE(freed);

      EXPECT_EQ(statusOf(get(m_port, "/info")), 200) << "with " << kKept << " peers still connected";
      EXPECT_EQ(TestLog::instance().contains("[MediaServer] Cannot accept a connection"), row.runsOut)
        << "an accept fails only when the descriptors run out";
    }
    EXPECT_EQ(statusOf(get(m_port, "/info")), 200) << "with every peer gone";
  }
}

TEST_F(TikoServer, TheTokenAndClientIdAreNeitherServedNorLogged)
{
  TikoSettings::SetToken("tok-5f1d9c0e7a2b4e11");
  TikoSettings::SetClientID("client-77aa90c2");
  QByteArray replies;
  for (const QByteArray& path : {QByteArray("/info"), QByteArray("/token"), QByteArray("/info?token=1")})
    replies += get(m_port, path);
  replies += get(m_port, "/info", "POST");
  TikoSettings::StopServer();
  TikoSettings::StartServer(true);
  replies += get(m_port, "/info");

  EXPECT_FALSE(replies.contains("tok-5f1d9c0e7a2b4e11"));
  EXPECT_FALSE(replies.contains("client-77aa90c2"));
  const QStringList lines = TestLog::instance().lines();
  EXPECT_TRUE(lines.filter("tok-5f1d9c0e7a2b4e11").isEmpty());
  EXPECT_TRUE(lines.filter("client-77aa90c2").isEmpty());
}

TEST_F(TikoServer, StopsTwiceAndStartsAgainOnTheSamePort)
{
  TikoSettings::StopServer();
  TikoSettings::StopServer();
  EXPECT_TRUE(get(m_port, "/info").startsWith("connect failed"));
  TikoSettings::StartServer(true);
  TikoSettings::StartServer(true);  // already running: left as it is
  EXPECT_EQ(statusOf(get(m_port, "/info")), 200);
  TikoSettings::StopServer();
  TikoSettings::StartServer(true);
  EXPECT_EQ(statusOf(get(m_port, "/info")), 200);
}

TEST(TikoServerStart, ATakenPortOrNoPortIsAnErrorAndNoServer)
{
  TestLog::expectError("[MediaServer] Cannot listen on 127.0.0.1:");
  TestLog::expectError("[MediaServer] No listen port is set");
  TikoSettings::StopServer();  // never started in this test: nothing to do
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  TestLog::instance().forget();
  TikoSettings::SetListenPort(holder.serverPort());
  TikoSettings::StartServer(true);
  EXPECT_TRUE(
    TestLog::instance().contains("[MediaServer] Cannot listen on 127.0.0.1:" + QString::number(holder.serverPort())));
  TikoSettings::StopServer();

  TikoSettings::SetListenPort(0);
  TikoSettings::StartServer(true);
  EXPECT_TRUE(TestLog::instance().contains("[MediaServer] No listen port is set"));
  TikoSettings::StopServer();
}

TEST(TikoCodecsDir, MadePrivateInsideTheAppSupportFolder)
{
  QTemporaryDir root;
  TikoSettings::SetAppSupportDir(root.filePath("support").toStdString());
  const QString dir = QString::fromStdString(TikoSettings::GetCodecsDir());
  EXPECT_EQ(dir, root.filePath("support/Codecs"));
  EXPECT_TRUE(QFileInfo(dir).isDir());
  struct stat info
  {
  };
  ASSERT_EQ(::stat(dir.toUtf8().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(TikoSettings::GetCodecsDir(), dir.toStdString()) << "an existing folder is kept";

  TestLog::instance().forget();
  TestLog::expectError("no codecs folder");
  TikoSettings::SetAppSupportDir("");
  EXPECT_EQ(TikoSettings::GetCodecsDir(), "");
  EXPECT_TRUE(TestLog::instance().contains("no codecs folder"));
}
}  // namespace

// "Codecs" must be a folder of its own: a link in its place (to a folder or to nowhere) or a file
// is refused, and nothing is made where the link points.
TEST(TikoCodecsDir, ALinkOrFileInItsPlaceIsRefused)
{
  QTemporaryDir root;
  QTemporaryDir outside;
  ASSERT_TRUE(root.isValid() && outside.isValid());
  const QString place = root.filePath("Codecs");
  const struct
  {
    const char* name;
    QString linkTo;  // empty: a file stands there
    const char* reason;
  } rows[] = {
    {"link to a folder", outside.path(), "a link stands in its place"},
    {"link to nowhere", outside.filePath("missing"), "a link stands in its place"},
    {"file", QString(), "not a folder"},
  };
  TestLog::expectError("[MediaServer] Cannot create the codecs folder");
  TikoSettings::SetAppSupportDir(root.path().toStdString());
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    QFile::remove(place);
    if (row.linkTo.isEmpty())
    {
      QFile file(place);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    else
    {
      ASSERT_TRUE(QFile::link(row.linkTo, place));
    }
    TestLog::instance().forget();
    EXPECT_EQ(TikoSettings::GetCodecsDir(), "");
    EXPECT_TRUE(TestLog::instance().contains(row.reason)) << TestLog::instance().lines().join("\n").toStdString();
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}
