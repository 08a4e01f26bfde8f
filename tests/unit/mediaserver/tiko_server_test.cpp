// The embedded server: what it answers on loopback, what it refuses, start and stop, the codecs
// folder.
#include "unit/TestLog.h"

#include <DorvMediaServer/TikoSettings.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>

DORV_GUARD_ERROR_LINES();

namespace
{
quint16 freePort()
{
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  return probe.serverPort();
}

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

class TikoServer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    ::setenv("DORV_MEDIA_SERVER_INFO_PRODUCT", "Dorv Taldo for Windows", 1);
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

TEST_F(TikoServer, CutsOffAClientThatSendsNothing)
{
  QElapsedTimer clock;
  clock.start();
  const QByteArray reply = exchange(m_port, "GET /info HTTP/1.1\r\n", 20000);
  EXPECT_TRUE(reply.isEmpty()) << reply.constData();
  EXPECT_LT(clock.elapsed(), 15000);
  EXPECT_EQ(statusOf(get(m_port, "/info")), 200);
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
  EXPECT_TRUE(TestLog::instance().contains("[MediaServer] Cannot listen on 127.0.0.1:" +
                                           QString::number(holder.serverPort())));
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
  struct stat info{};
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
