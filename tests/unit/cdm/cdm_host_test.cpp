// The host against the test module: sessions and their licence requests, failures of the licence
// server and of the module, late and lost answers, timers and renewals.
#include "CdmTestSupport.h"
#include "cdm/CdmHost.h"
#include "core/AddressCheck.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <thread>

DORV_GUARD_ERROR_LINES();

using namespace cdmtest;
using namespace std::chrono_literals;

namespace
{
constexpr std::chrono::milliseconds kFar = 120s;
constexpr int kHangCheckMs = 60000;

class CdmHostTest : public ::testing::Test
{
public:
  void SetUp() override
  {
    ASSERT_TRUE(module().create && module().control) << "test module not loaded";
    module().control->reset();
    m_urls->set(m_licenses->url());
    TestLog::instance().lines();
  }
  void TearDown() override
  {
    m_host.reset();
    module().control->reset();
  }

  static const TestModule& module() { return TestModule::instance(); }
  testcdm::ModuleControl& control() { return *module().control; }

  // Deadlines far from anything a test waits for; a test of a deadline passes its own, with a peer or
  // a promise that never answers.
  CdmHost& host(std::chrono::milliseconds licenseTimeout = kFar, std::chrono::milliseconds promiseTimeout = kFar)
  {
    CdmHostSetup setup;
    setup.createInstance = module().create;
    setup.licenseUrls = m_urls;
    setup.licenseTimeout = licenseTimeout;
    setup.promiseTimeout = promiseTimeout;
    m_host = std::make_unique<CdmHost>(std::move(setup), kWidevineId.data(), uint32_t(kWidevineId.size()));
    return *m_host;
  }

  static std::string logText() { return TestLog::instance().lines().join(u'\n').toStdString(); }

  LicenseServer& licenses() { return *m_licenses; }

  std::unique_ptr<LicenseServer> m_licenses = std::make_unique<LicenseServer>();
  std::shared_ptr<FixedLicenseUrl> m_urls = std::make_shared<FixedLicenseUrl>();
  std::unique_ptr<CdmHost> m_host;
};

bool openStream(CdmHost& host, const Bytes& keyId, int stream)
{
  const InitInfo info = initInfo(kWidevineId, keyId);
  return host.initStream(*info, streamKey(stream));
}

// Origins named by hosts that are not loopback by their form, served on loopback: while it lives,
// every request to a host other than 127.0.0.1 goes to its server as to an HTTP proxy, which is
// asked for the whole URL ("http://host/path" is the path it routes). Qt looks no name up for a
// proxied request, and the guard's lookup of a name answers from lookupTable: nothing leaves this
// machine and no name goes to a resolver.
class NamedOrigins
{
public:
  NamedOrigins()
  {
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory(m_server.port()));
    m_lookup = setHostLookup(&lookupTable);
  }
  ~NamedOrigins()
  {
    setHostLookup(m_lookup);
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
  }
  NamedOrigins(const NamedOrigins&) = delete;
  NamedOrigins& operator=(const NamedOrigins&) = delete;

  testfixtures::LoopbackHttpServer& server() { return m_server; }
  // Answers licence requests at url as the licence server does.
  void serveLicences(const QByteArray& url) { m_server.handle(url, &LicenseServer::answer); }

private:
  class Factory : public QNetworkProxyFactory
  {
  public:
    explicit Factory(quint16 port) : m_port(port) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
      if (query.peerHostName() == QLatin1String("127.0.0.1"))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
      return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

  private:
    const quint16 m_port;
  };

  // "intranet.test" has a private address, every other name a documentation one outside every
  // internal range.
  static QList<QHostAddress> lookupTable(const QByteArray& name)
  {
    return {QHostAddress(name == "intranet.test" ? "10.0.0.5" : "192.0.2.1")};
  }

  testfixtures::LoopbackHttpServer m_server;
  HostLookup m_lookup = nullptr;
};
}  // namespace

TEST_F(CdmHostTest, ConstructionInitialisesTheModuleForTheKeySystem)
{
  CdmHost& cdm = host();
  EXPECT_TRUE(cdm.initialized());
  const testcdm::ModuleStats stats = control().stats();
  EXPECT_EQ(stats.lastKeySystem, std::string(kWidevineId.begin(), kWidevineId.end()));
  EXPECT_EQ(stats.initializeCalls, 1);
  EXPECT_FALSE(stats.lastInitializeFlags[0] || stats.lastInitializeFlags[1] || stats.lastInitializeFlags[2]);
  EXPECT_NE(logText().find("Initializing CDM host for key system: edef8ba979d64acea3c827dcd51d21ed"),
            std::string::npos);
  m_host.reset();
  EXPECT_EQ(control().stats().instancesDestroyed, control().stats().instancesCreated);
}

TEST_F(CdmHostTest, StreamsWithOneBoxShareASessionThatClosesWithTheLast)
{
  for (const testcdm::Settle settle : {testcdm::Settle::InCall, testcdm::Settle::FromThread})
  {
    SCOPED_TRACE(settle == testcdm::Settle::InCall ? "settled in the call" : "settled from the module's thread");
    licenses().server().clearRequests();
    testcdm::ModuleScript script;
    script.sessionSettle = script.updateSettle = script.closeSettle = settle;
    control().setScript(script);
    CdmHost& cdm = host();

    ASSERT_TRUE(openStream(cdm, kKeyId, 1));
    ASSERT_TRUE(openStream(cdm, kKeyId, 2));
    EXPECT_EQ(licenses().posts(), 1);
    const testcdm::ModuleStats stats = control().stats();
    ASSERT_EQ(stats.sessionsCreated.size(), 1u);
    ASSERT_EQ(stats.licensesReceived.size(), 1u);
    const QByteArray posted = licenses().server().requests().front().body;
    EXPECT_EQ(posted.toStdString(), stats.requestsSent.front());
    EXPECT_EQ(licenses().server().requests().front().header("Content-Type"), "application/octet-stream");
    const std::string log = logText();
    EXPECT_NE(log.find("New session created: " + stats.sessionsCreated[0] + "."), std::string::npos);
    EXPECT_NE(log.find("Reusing session for additional stream: " + stats.sessionsCreated[0] + "."), std::string::npos);

    // The first stream's end leaves the session to the second.
    cdm.closeStreamSession(streamKey(1));
    control().waitIdle(kHangCheckMs);
    EXPECT_TRUE(control().stats().sessionsClosed.empty());
    cdm.closeStreamSession(streamKey(2));
    ASSERT_TRUE(control().waitIdle(kHangCheckMs));
    EXPECT_EQ(control().stats().sessionsClosed, stats.sessionsCreated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().find("Session closed: ") != std::string::npos; }, kHangCheckMs));
    m_host.reset();
    control().reset();
  }
}

TEST_F(CdmHostTest, LicenceFailuresLeaveTheStreamServed)
{
  struct Row
  {
    const char* name;
    std::function<void(CdmHostTest&)> arrange;
    const char* warning;
    bool reachesModule = false;  // the answer is handed to the module
    std::chrono::milliseconds licenseTimeout = kFar;
  };
  const auto answer = [](testfixtures::HttpResponse response) {
    return [response](CdmHostTest& t) { t.licenses().server().route("/licence", response); };
  };
  const auto withoutLength = [](testfixtures::HttpResponse response) {
    response.omitLength = true;
    return response;
  };
  // More announced than sent, and the rest never comes.
  testfixtures::HttpResponse announcingTooMuch = testfixtures::HttpResponse::ok(QByteArray(64, 'x'));
  announcingTooMuch.declaredLength = 1 << 30;
  announcingTooMuch.stallAfter = 8;
  const Row rows[] = {
    {"server refuses",
     [](CdmHostTest& t) { t.licenses().server().route("/licence", testfixtures::HttpResponse::statusOnly(403)); },
     "Bad response code: 403"},
    {"no licence URL", [](CdmHostTest& t) { t.m_urls->set(QString()); }, "Bad response code: 0"},
    {"server never finishes",
     [](CdmHostTest& t) {
       testfixtures::HttpResponse stalled = testfixtures::HttpResponse::ok(QByteArray(64, 'x'));
       stalled.stallAfter = 8;
       t.licenses().server().route("/licence", stalled);
     },
     "Licence request timed out after 300 ms.", false, 300ms},
    {"module rejects the licence",
     [](CdmHostTest& t) {
       testcdm::ModuleScript script;
       script.rejectUpdate = true;
       t.control().setScript(script);
     },
     "Message handling failure.", true},
    {"answer over its cap", answer(withoutLength(testfixtures::HttpResponse::generated(1 << 30))),
     "Licence request stopped: body is over the limit of 1048576 bytes."},
    {"answer announcing more than its cap", answer(announcingTooMuch),
     "Licence request stopped: announced size 1073741824 is over the limit of 1048576 bytes."},
    {"redirect to another scheme", answer(testfixtures::HttpResponse::redirect(307, "ftp://192.0.2.1:9/licence")),
     "Licence request stopped: redirect to a refused address: ftp://192.0.2.1:9/licence."},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    m_licenses = std::make_unique<LicenseServer>();
    m_urls->set(m_licenses->url());
    row.arrange(*this);
    CdmHost& cdm = host(row.licenseTimeout);
    EXPECT_TRUE(openStream(cdm, kKeyId, 1));
    const std::string log = logText();
    EXPECT_NE(log.find(row.warning), std::string::npos) << log;
    // An aborted reply is not read (Qt would warn of a closed device).
    EXPECT_EQ(log.find("QIODevice"), std::string::npos) << log;
    EXPECT_TRUE(control().stats().sessionsCreated.size() == 1);
    EXPECT_EQ(control().stats().licensesReceived.size(), row.reachesModule ? 1u : 0u);
    m_host.reset();
    control().reset();
  }
}

// The licence request is a POST: 307 and 308 repeat it with its body along a chain of its origin.
TEST_F(CdmHostTest, LicenceRequestsFollowRedirectChainsUpToTheirLimit)
{
  const struct
  {
    const char* name;
    int hops;
    int status;
    bool loop;
    bool licensed;
  } rows[] = {
    {"two hops", 2, 307, false, true},
    {"three hops", 3, 308, false, true},
    {"nine hops", 9, 307, false, false},
    {"a loop", 2, 307, true, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    m_licenses = std::make_unique<LicenseServer>();
    routeRedirectChain(licenses().server(), "/start", row.hops, row.loop ? "/start" : "/licence", row.status);
    m_urls->set(licenses().server().url(QStringLiteral("/start")));
    CdmHost& cdm = host();
    EXPECT_TRUE(openStream(cdm, kKeyId, 1));
    const std::string log = logText();
    EXPECT_EQ(log.find("Licence request stopped: more than 8 redirects.") != std::string::npos, !row.licensed) << log;
    EXPECT_EQ(control().stats().licensesReceived.size(), row.licensed ? 1u : 0u);
    EXPECT_EQ(licenses().posts(), row.licensed ? 1 : 0);
    m_host.reset();
    control().reset();
  }
}

// A plain http licence server may send the request on to another http origin, one that is not
// loopback; only the challenge and its type go along.
TEST_F(CdmHostTest, LicenceRequestsFollowARedirectToAnotherPlainHttpOrigin)
{
  NamedOrigins origins;
  const QByteArray elsewhere = "http://licence.elsewhere.test/licence";
  origins.serveLicences(elsewhere);
  for (const int status : {307, 308})
  {
    SCOPED_TRACE(status);
    origins.server().clearRequests();
    licenses().server().route("/licence", testfixtures::HttpResponse::redirect(status, elsewhere));
    CdmHost& cdm = host();
    EXPECT_TRUE(openStream(cdm, kKeyId, 1));
    EXPECT_EQ(control().stats().licensesReceived.size(), 1u) << logText();
    ASSERT_EQ(origins.server().requestCount(elsewhere), 1);
    const testfixtures::HttpRequest posted = origins.server().requests().front();
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.body.toStdString(), control().stats().requestsSent.front());
    EXPECT_EQ(posted.header("Content-Type"), "application/octet-stream");
    for (const QByteArray name : {"Authorization", "Cookie", "Proxy-Authorization"})
      EXPECT_TRUE(posted.header(name).isEmpty()) << name.toStdString();
    m_host.reset();
    control().reset();
  }
}

// A licence server outside this machine never sends the request into it: not to a name that
// always means this machine, nor to one that resolves into a local network.
TEST_F(CdmHostTest, LicenceRequestsFromOutsideFollowNoRedirectIntoThisMachine)
{
  NamedOrigins origins;
  const QByteArray first = "http://licence.example.test/licence";
  const QByteArray port = QByteArray::number(licenses().server().port());
  for (const QByteArray& target :
       {"http://foo.localhost:" + port + "/licence", "http://localhost.:" + port + "/licence",
        "http://ip6-localhost:" + port + "/licence", QByteArray("http://intranet.test/licence")})
  {
    SCOPED_TRACE(target.toStdString());
    origins.server().clearRoutes();
    origins.server().clearRequests();
    licenses().server().clearRequests();
    origins.server().route(first, testfixtures::HttpResponse::redirect(307, target));
    m_urls->set(QString::fromLatin1(first));
    CdmHost& cdm = host();
    EXPECT_TRUE(openStream(cdm, kKeyId, 1));
    const std::string log = logText();
    EXPECT_NE(log.find("Licence request stopped: redirect to an internal address: " + target.toStdString() + "."),
              std::string::npos)
      << log;
    EXPECT_EQ(control().stats().licensesReceived.size(), 0u);
    EXPECT_EQ(origins.server().requestCount(), 1) << "only the first address is asked";
    EXPECT_EQ(licenses().server().requestCount(), 0);
    m_host.reset();
    control().reset();
  }
}

TEST_F(CdmHostTest, RejectedSessionServesNothing)
{
  testcdm::ModuleScript script;
  script.rejectSession = true;
  script.rejectSystemCode = 77;
  control().setScript(script);
  CdmHost& cdm = host();
  EXPECT_FALSE(openStream(cdm, kKeyId, 1));
  EXPECT_EQ(licenses().posts(), 0);
  EXPECT_NE(logText().find("Promise id 0 rejected: 77 "), std::string::npos);
  // Nothing was recorded: the next try asks the module again.
  control().reset();
  EXPECT_TRUE(openStream(cdm, kKeyId, 1));
  EXPECT_NE(logText().find("New session created: "), std::string::npos);
}

TEST_F(CdmHostTest, UnsettledPromiseGivesUpAndIgnoresItsLateAnswer)
{
  testcdm::ModuleScript script;
  script.sessionSettle = testcdm::Settle::Held;
  control().setScript(script);
  CdmHost& cdm = host(kFar, 200ms);
  EXPECT_FALSE(openStream(cdm, kKeyId, 1));
  EXPECT_NE(logText().find("Promise id 0 not settled within 200 ms."), std::string::npos);
  // The late answer finds no promise (under the sanitizers a write into the finished call fails).
  ASSERT_GE(control().heldCount(), 1);
  control().releaseHeld();
  ASSERT_TRUE(control().waitIdle(kHangCheckMs));
  EXPECT_EQ(logText().find("New session created: "), std::string::npos);
  // The request the module queued goes out with the next new session.
  control().reset();
  EXPECT_TRUE(openStream(cdm, kOtherKeyId, 2));
  EXPECT_EQ(licenses().posts(), 2);
}

TEST_F(CdmHostTest, LateInitialisationCountsAsFailed)
{
  testcdm::ModuleScript script;
  script.initSettle = testcdm::Settle::Held;
  control().setScript(script);
  EXPECT_FALSE(host().initialized());
  m_host.reset();  // the held answer is dropped with the instance
  script.initSettle = testcdm::Settle::InCall;
  script.initSucceeds = false;
  control().setScript(script);
  EXPECT_FALSE(host().initialized());
  EXPECT_NE(logText().find("Initialized: 0"), std::string::npos);
}

TEST_F(CdmHostTest, RenewalsWaitForTheNextNewSession)
{
  CdmHost& cdm = host();
  ASSERT_TRUE(openStream(cdm, kKeyId, 1));
  ASSERT_TRUE(control().sendRenewal());
  ASSERT_TRUE(control().waitIdle(kHangCheckMs));
  EXPECT_EQ(licenses().posts(), 1);
  // A stream with the same box makes no new session, so the renewal still waits.
  ASSERT_TRUE(openStream(cdm, kKeyId, 2));
  EXPECT_EQ(licenses().posts(), 1);
  ASSERT_TRUE(openStream(cdm, kOtherKeyId, 3));
  const QList<testfixtures::HttpRequest> posts = licenses().server().requests();
  ASSERT_EQ(posts.size(), 3);
  const testcdm::ModuleStats stats = control().stats();
  ASSERT_EQ(stats.requestsSent.size(), 3u);
  EXPECT_EQ(posts[1].body.toStdString(), stats.requestsSent[1]);  // the renewal first
  EXPECT_EQ(posts[2].body.toStdString(), stats.requestsSent[2]);
}

TEST_F(CdmHostTest, TimersAreClampedAndFireOnTheAskingThread)
{
  struct Row
  {
    const char* name;
    int64_t requested;
    const char* logged;
  };
  const Row rows[] = {
    {"beyond an int", 3000000000, "Timer requested: 2147483647ms 0x"},
    {"negative", -5, "Timer requested: 0ms 0x"},
    {"zero", 0, "Timer requested: 0ms 0x"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    CdmHost& cdm = host();
    cdm.SetTimer(row.requested, reinterpret_cast<void*>(uintptr_t(0x1234)));
    EXPECT_NE(logText().find(row.logged), std::string::npos);
    m_host.reset();
  }

  // A thread that is no Qt thread: the timer asked for inside a session request survives until the
  // thread runs an event loop, then reaches the module.
  testcdm::ModuleScript script;
  script.timersOnSession = {{-20, 0x51}, {10, 0x52}};
  control().setScript(script);
  CdmHost& cdm = host();
  std::vector<uintptr_t> expired;
  std::thread demuxer([&] {
    EXPECT_EQ(QAbstractEventDispatcher::instance(), nullptr);
    EXPECT_TRUE(openStream(cdm, kKeyId, 1));
    // Each processEvents waits for the next event; the guard ends the wait if a timer is lost.
    QEventLoop loop;
    bool late = false;
    QTimer::singleShot(kHangCheckMs, [&] { late = true; });
    while (!late && control().stats().timersExpired.size() < 2)
      loop.processEvents(QEventLoop::WaitForMoreEvents);
  });
  demuxer.join();
  EXPECT_EQ(control().stats().timersExpired, (std::vector<uintptr_t>{0x51, 0x52}));
  EXPECT_NE(logText().find("Timer firing: 0x51"), std::string::npos);
}
