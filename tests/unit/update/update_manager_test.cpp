// The manager: when it checks at all, its ticks, and the token it sends.

#include "update_fixture.h"

#include "fixtures/LoopbackHttpServer.h"
#include "platform/win32/SystemVersion.h"
#include "update/UpdateManager.h"

#include <gmock/gmock.h>

#include <QTest>
#include <QUrlQuery>

using namespace testfixtures;

DORV_GUARD_ERROR_LINES();

namespace
{
// The path the check requests go to on the loopback server.
const QByteArray CheckPath = "/updater/products/7/check.xml";
// Every manager below gets these timings, so its ticks come within the waits of these tests.
const UpdateTimings Quick{50, 200, 5000};
}  // namespace

class UpdateManagerTest : public UpdateCacheTest
{
protected:
  void SetUp() override
  {
    UpdateCacheTest::SetUp();
    // Every check is answered with an empty release list, which leads to "No newer release
    // available".
    server.route(CheckPath, HttpResponse::ok("<Releases/>"));
  }
  void TearDown() override
  {
    // The system version is reset so a row's Windows version does not carry into the next test.
    win32::resetSystemVersion();
    UpdateCacheTest::TearDown();
  }

  LoopbackHttpServer server;
};

TEST_F(UpdateManagerTest, GatesThatKeepChecksOff)
{
  struct Row
  {
    const char* name;
    ULONG windowsMajor;
    bool disabledBySetting;
    QString address;
    const char* line;
  };
  // A null address stands for the loopback server's URL, while an empty string means no service
  // address at all.
  const Row rows[] = {
    {"Windows 8.1", 6, false, QString(), "Disabled on Windows 6; version 10 required"},
    {"debug setting", 10, true, QString(), "Disabled by debug setting"},
    {"no service address", 10, false, QStringLiteral(""), "No update service address: update checks are off"},
    {"plain http to another host", 10, false, QStringLiteral("http://updates.example.com"), "refused (plain http"},
  };
  const auto settings = makeSettings();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    win32::setSystemVersion({row.windowsMajor, 3, 9600});
    settings->set(QStringLiteral("debug/disableUpdater"), row.disabledBySetting);
    log.forget();
    {
      UpdateManager manager(row.address.isNull() ? server.baseUrl() : row.address, settings, Quick);
      EXPECT_FALSE(manager.isChecking());
      EXPECT_TRUE(log.seen(QStringLiteral("Creating update manager")));
      EXPECT_TRUE(log.seen(QString::fromLatin1(row.line)));
      // Destroying the manager at the end of the block ends its ticks before the request count is
      // read.
      QTest::qWait(300);  // several ticks' worth: none may come
    }
    EXPECT_EQ(server.requestCount(), 0);
  }
}

TEST_F(UpdateManagerTest, TicksCheckWithTheToken)
{
  const auto settings = makeSettings();
  UpdateManager manager(server.baseUrl(), settings, Quick);
  ASSERT_TRUE(manager.isChecking());
  // A '+' in the token must come back as itself after each request's query is decoded.
  manager.setAccessToken(QStringLiteral("tok+en"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 2; }, 20000));
  EXPECT_TRUE(log.waitForLine({"No newer release available"}, 20000));
  EXPECT_TRUE(log.seen(QStringLiteral(" seconds since last update check.")));
  // Every recorded request is checked, so no check may go out without the token.
  for (const HttpRequest& request : server.requests())
  {
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(request.rawQuery)).queryItemValue("X-Dorv-Token", QUrl::FullyDecoded),
              QStringLiteral("tok+en"));
  }
}

// Without an override, the scripted RtlGetVersion reports major version 10. It rejects a null
// pointer and a zero size field, and setSystemVersion replaces the whole version until reset.
TEST(UpdateSystemVersion, RtlGetVersionAnswersTheScript)
{
  RTL_OSVERSIONINFOW info{};
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER) << "the size must be set";
  EXPECT_EQ(RtlGetVersion(nullptr), STATUS_INVALID_PARAMETER);
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  win32::setSystemVersion({6, 3, 9600});
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 3u);
  EXPECT_EQ(info.dwBuildNumber, 9600u);
  win32::resetSystemVersion();
}
