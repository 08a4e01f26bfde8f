// The media-server control: port choice and announcement, the bridge's view of it, the codecs
// folder, and TikoRequest against the real embedded server.
#include "bridge/ServerConnector.h"
#include "codecs/TikoRequest.h"
#include "codecs/TikoServerManager.h"
#include "fixtures/FreePort.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <DorvMediaServer/TikoSettings.h>

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

DORV_GUARD_ERROR_LINES();

namespace
{
// Keeps the text after the "[TikoServer] " tag, so a nested tag such as "[MediaServer]" stays in
// the message. Callers filter to tagged lines first.
QStringList messages(const QStringList& lines)
{
  QStringList out;
  for (const QString& line : lines)
    out << line.section("[TikoServer] ", 1);
  return out;
}

// Performs one request and waits up to 10 s for `done`. It returns -2 on timeout, which keeps a
// hang apart from the -1 that `done` carries when nothing answers (see the end of the first test).
// Otherwise it returns the status from `done`'s first argument.
int requestStatus(const TikoServerManager& manager, const QString& path, TikoRequest::Method method)
{
  QNetworkAccessManager network;
  TikoRequest request(manager, network, path, method);
  QSignalSpy done(&request, &TikoRequest::done);
  request.perform();
  if (!done.wait(10000))
    return -2;
  EXPECT_EQ(done.size(), 1);
  return done.first().first().toInt();
}

// Named before main, as main names the product.
const EnvironmentFolder userData("DORV_USERDATA_DIR");
const EnvironmentValue product("DORV_MEDIA_SERVER_INFO_PRODUCT", "Dorv Taldo for Windows");

class TikoServerManagerTest : public ::testing::Test
{
protected:
  // Resets the user-data folder and clears the log, so each test sees only its own lines and a
  // fresh folder.
  void SetUp() override
  {
    m_userData.reset();
    ASSERT_TRUE(m_userData.isValid());
    TestLog::instance().forget();
  }
  // Stops the embedded server after each test, so the next one binds and starts from scratch.
  void TearDown() override { TikoSettings::StopServer(); }

  const EnvironmentFolder& m_userData = userData;
};

TEST_F(TikoServerManagerTest, PreferredPortFreeIsAnnouncedOnceAndServes)
{
  // A port found free just now, so the manager is expected to keep it and announce it exactly
  // once.
  const quint16 preferred = freePort();
  TikoServerManager manager(preferred);
  QSignalSpy changed(&manager, &TikoServerManager::onBoundPortChanged);
  manager.start();

  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.first().first().toInt(), preferred);
  EXPECT_EQ(manager.boundPort(), preferred);
  const QStringList lines = TestLog::instance().lines().filter("[TikoServer] ");
  const QString port = QString::number(preferred);
  EXPECT_EQ(messages(lines), (QStringList{
                               "Starting tiko server.",
                               "Setting app support dir to " + m_userData.path(),
                               "Found available port: " + port,
                               "Changing tiko server port from 0 to " + port + ".",
                               "Setting listener port to " + port,
                               "Setting environment up.",
                               "[MediaServer] Listening on 127.0.0.1:" + port,
                             }));
  // Four of the seven lines are at INFO level.
  EXPECT_EQ(lines.filter("[INFO ]").size(), 4);

  // A known path answers 200, an unknown one 404, and a wrong method 405.
  EXPECT_EQ(requestStatus(manager, "/info", TikoRequest::Method::Get), 200);
  EXPECT_EQ(requestStatus(manager, "/nothing", TikoRequest::Method::Get), 404);
  EXPECT_EQ(requestStatus(manager, "/info", TikoRequest::Method::Post), 405);
  EXPECT_TRUE(TestLog::instance().seen("[TikoRequest] Performing GET request to http://127.0.0.1:" + port + "/info"));

  manager.stop();
  // A second stop must be harmless, and afterwards requests fail with -1 rather than timing out.
  manager.stop();
  EXPECT_EQ(requestStatus(manager, "/info", TikoRequest::Method::Get), -1) << "nothing listens any more";
}

TEST_F(TikoServerManagerTest, PreferredPortTakenUsesAnotherThatThePageReads)
{
  // Holds the preferred port so the manager must pick another. The connector must then report the
  // port actually bound, not the preferred one.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  TikoServerManager manager(holder.serverPort());
  ServerConnector connector(&manager);
  QSignalSpy changed(&manager, &TikoServerManager::onBoundPortChanged);
  manager.start();

  ASSERT_EQ(changed.size(), 1);
  const int port = changed.first().first().toInt();
  EXPECT_NE(port, holder.serverPort());
  EXPECT_GT(port, 0);
  // Each attribute sits under "result", inside a map that is itself under "result".
  const QVariantMap attributes = connector.getAll().value("result").toMap();
  EXPECT_EQ(attributes.value("protocol").toMap().value("result"), "http");
  EXPECT_EQ(attributes.value("address").toMap().value("result"), "127.0.0.1");
  EXPECT_EQ(attributes.value("port").toMap().value("result").toInt(), port);
  EXPECT_EQ(requestStatus(manager, "/info", TikoRequest::Method::Get), 200);
}

TEST_F(TikoServerManagerTest, NoPortAtAllChangesNothing)
{
  TikoServerManager manager(1);
  QSignalSpy changed(&manager, &TikoServerManager::onBoundPortChanged);
  // An address of no interface here: neither the preferred port nor any other can be had.
  EXPECT_EQ(manager.findAvailablePort(QHostAddress("192.0.2.1"), 32700), 0);
  // Setting port 0 emits nothing, logs nothing and leaves the bound port at 0.
  manager.setPort(0);
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(manager.boundPort(), 0);
  EXPECT_TRUE(TestLog::instance().lines().filter("[TikoServer]").isEmpty());

  manager.setPort(4242);
  // Setting the same port again is not a change, so only one signal is emitted.
  manager.setPort(4242);
  EXPECT_EQ(changed.size(), 1);
}

TEST_F(TikoServerManagerTest, CodecsDirGetsOneSeparatorAndNeverBecomesTheRoot)
{
  TikoServerManager manager(1);
  TikoServer server;
  // The folder is set through a separate TikoServer object and read back through the manager.
  server.setAppSupportDir(m_userData.path());
  // The path gets exactly one "/Codecs/" suffix with a trailing separator, although the log line
  // shows it without one.
  EXPECT_EQ(manager.codecsDir(), m_userData.path() + "/Codecs/");
  EXPECT_TRUE(TestLog::instance().seen("[TikoServer] Codecs dir is " + m_userData.path() + "/Codecs"));

  TestLog::expectError("no codecs folder");
  // An empty support folder yields an empty codecs path, not "/Codecs/", and logs the expected
  // error.
  server.setAppSupportDir("");
  EXPECT_EQ(manager.codecsDir(), "");
}

TEST_F(TikoServerManagerTest, SecretsPassWithoutALogLine)
{
  TikoServerManager manager(1);
  // Neither value may appear anywhere in the log, at any level.
  manager.setToken("tok-0c1d2e3f4a5b6c7d");
  manager.setClientID("client-9a8b7c");
  const QStringList lines = TestLog::instance().lines();
  EXPECT_TRUE(lines.filter("tok-0c1d2e3f4a5b6c7d").isEmpty());
  EXPECT_TRUE(lines.filter("client-9a8b7c").isEmpty());
}
}  // namespace
