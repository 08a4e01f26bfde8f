// The application's embedded media server: started by init, handed to the bridge, stopped when
// the application goes.

#include "application_fake_host.h"

#include "app/ApplicationShell.h"
#include "app/WebBridge.h"
#include "codecs/TikoServerManager.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

namespace
{
// The installed resources the start copies into the user-data folder.
const EnvironmentValue resources("DORV_RESOURCE_PATH", qgetenv("DORV_SOURCE_DIR") + "/resources");

bool answersInfo(quint16 port)
{
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(30000))
    return false;
  socket.write("GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
  // The status line decides; a wait for more would last until the server gives the connection up.
  QByteArray reply;
  while (!reply.contains("\r\n") && socket.waitForReadyRead(30000))
    reply += socket.readAll();
  return reply.startsWith("HTTP/1.1 200 ");
}

class ApplicationServer : public FakeHostFixture
{
};
}  // namespace

TEST_F(ApplicationServer, StartedByInitHandedToTheBridgeStoppedAtTheEnd)
{
  FakeHost& host = start();
  const std::shared_ptr<TikoServerManager> server = host.serverManager();
  ASSERT_TRUE(server);
  const quint16 port = server->boundPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(answersInfo(port));
  EXPECT_EQ(server->codecsDir(), dir.path() + "/Codecs/");

  ApplicationShell shell(host);
  EXPECT_EQ(gatherBridgeServices(host, shell).mediaServer, server.get());

  stop();
  EXPECT_FALSE(answersInfo(port));
  EXPECT_EQ(server.use_count(), 1) << "the application released its manager";
}

// The folders the start makes in the user-data folder (the player's shaders, the copies of the
// installed input maps) are the user's alone, like the folder itself, whatever the umask.
TEST_F(ApplicationServer, FoldersMadeInTheUserDataFolderAreTheUsersAlone)
{
  const mode_t umask = ::umask(022);
  start();
  // The input maps load in the background, and the folder of their copies with them; the engine
  // copies its shaders as the first job of its thread.
  const bool copied = QTest::qWaitFor(
    [&] {
      return QFileInfo(dir.filePath("inputmaps/default")).isDir() &&
             QFileInfo::exists(dir.filePath(QStringLiteral("shaders/KrigBilateral.glsl")));
    },
    30000);
  ::umask(umask);
  ASSERT_TRUE(copied);
  for (const char* folder : {"shaders", "inputmaps", "inputmaps/default"})
  {
    SCOPED_TRACE(folder);
    const QString path = dir.filePath(QString::fromLatin1(folder));
    ASSERT_TRUE(QFileInfo(path).isDir());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("shaders/KrigBilateral.glsl"))));
}

DORV_FAKE_HOST_TEST_MAIN
