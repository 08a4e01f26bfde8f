// The release check against a loopback update service: the request as sent, the feed as read,
// plain and over TLS.

#include "update_fixture.h"

#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/RawBodyServer.h"
#include "fixtures/TestCertificates.h"
#include "update/UpdateEndpoint.h"
#include "update/UpdateFetcher.h"
#include "update/UpdateWorker.h"

#include <gmock/gmock.h>

#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>

#include <chrono>
#include <optional>
#include <utility>

using namespace testfixtures;
using ::testing::ElementsAre;

DORV_GUARD_ERROR_LINES();

namespace
{
// Every test routes the server's answer at this path, and the query test checks that the request
// arrived exactly here.
const QByteArray CheckPath = "/updater/products/7/check.xml";

// What one finish signal hands over. The defaults are never relied on, because a result is only
// built inside the finish handler.
struct CheckResult
{
  ResponseCode code = ResponseCode::Success;
  QDomElement release;
};

// One fetch on this thread; empty when it never finished.
std::optional<CheckResult> fetchOnce(const QString& base, const QString& token = {}, int transferTimeoutMs = 10000,
                                     int deadlineMs = 15000)
{
  // Each row's time-outs go into the endpoint, so a stall and a deadline can be provoked
  // separately.
  UpdateEndpoint endpoint(base, transferTimeoutMs, deadlineMs);
  QObject parent;
  // The fetcher is parented to a local object, so it is destroyed when this function returns, even
  // if it never finished.
  auto* fetcher = new UpdateFetcher(endpoint, &parent);
  std::optional<CheckResult> result;
  int finishes = 0;
  // Each emission is counted and overwrites the result. A second finish would go unseen without
  // the count checked below.
  QObject::connect(fetcher, &UpdateFetcher::finish, fetcher, [&](ResponseCode code, const QDomElement& release) {
    ++finishes;
    result = CheckResult{code, release};
  });
  fetcher->fetch(0, token);
  (void)QTest::qWaitFor([&] { return result.has_value(); }, 20000);
  // Letting queued events run once more gives a duplicate finish the chance to arrive before the
  // count is checked.
  QTest::qWait(0);
  EXPECT_LE(finishes, 1);
  return result;
}

// Both values are pasted into the XML as given, without escaping, so the name tests can put
// separators and dots straight into the attributes.
QByteArray feedWithRelease(const QString& version, const QString& fileName)
{
  return QStringLiteral(R"(<Releases><Release version="%1"><Package file="/f" fileHash="ab" fileName="%2"/>
                           </Release></Releases>)")
    .arg(version, fileName)
    .toUtf8();
}
}  // namespace

// The loopback server is the update service for every test here; the log and the cache helpers
// come from the base fixture.
class UpdateCheckTest : public UpdateCacheTest
{
protected:
  LoopbackHttpServer server;
};

TEST_F(UpdateCheckTest, FeedsAndTheirResults)
{
  // One feed and what the check must make of it: the result code, the version of the release
  // handed on, and an optional log line.
  struct Row
  {
    const char* name;
    HttpResponse response;
    ResponseCode code;
    QString version;      // of the release handed on; empty: none
    const char* logLine;  // expected among the lines; null: none
  };
  const Row rows[] = {
    {"two releases give the last",
     HttpResponse::ok(R"(<Releases><Release version="1.0.0.5-a"><Package file="/a" fileHash="1" fileName="a"/></Release>
                         <Other/><Release version="1.0.0.6-b" note="n"><Package file="/b" fileHash="2" fileName="b"/>
                         </Release><Notes/></Releases>)"),
     ResponseCode::Success, "1.0.0.6-b", nullptr},
    {"no release", HttpResponse::ok("<Releases><Other version='1'/></Releases>"), ResponseCode::Success, {}, nullptr},
    {"any root name", HttpResponse::ok(feedWithRelease("1.0.0.7-c", "c")), ResponseCode::Success, "1.0.0.7-c", nullptr},
    {"character references and the predefined entities",
     HttpResponse::ok("<?xml version='1.0' encoding='UTF-8'?><!-- feed --><R><Release version='1.0.0.&#56;-&lt;d&gt;'>"
                      "<Package file='/f' fileHash='1' fileName='a&amp;b'/></Release></R>"),
     ResponseCode::Success, "1.0.0.8-<d>", nullptr},
    {"empty body", HttpResponse::ok(""), ResponseCode::CheckInvalidXml, {}, nullptr},
    {"not XML", HttpResponse::ok("<Releases><Release"), ResponseCode::CheckInvalidXml, {}, nullptr},
    {"server error", HttpResponse::statusOnly(500), ResponseCode::CheckNetworkError, {}, "Fetched: "},
    {"release without version",
     HttpResponse::ok("<R><Release><Package file='/f' fileHash='1' fileName='f'/></Release></R>"),
     ResponseCode::CheckInvalidRelease,
     {},
     "Missing required Release information"},
    {"package without hash beside a complete one",
     HttpResponse::ok("<R><Release version='1.0.0.9-a'><Package file='/f' fileHash='1' fileName='f'/>"
                      "<Package file='/g' fileName='g'/></Release></R>"),
     ResponseCode::CheckInvalidRelease,
     {},
     "Missing required Package information"},
    {"no package",
     HttpResponse::ok("<R><Release version='1.0.0.9-a'><Pkg file='/f'/></Release></R>"),
     ResponseCode::CheckInvalidRelease,
     {},
     "Missing required Package"},
  };
  // Every row reroutes the same path and forgets the log, so log.seen only sees lines from this
  // row's fetch.
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    server.route(CheckPath, row.response);
    log.forget();
    const auto result = fetchOnce(server.baseUrl());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toInt(result->code), toInt(row.code));
    // A null release yields an empty attribute, so this line and the next together demand a
    // release exactly when a version is expected.
    EXPECT_EQ(result->release.attribute(QStringLiteral("version")), row.version);
    EXPECT_EQ(result->release.isNull(), row.version.isEmpty());
    if (row.logLine)
    {
      EXPECT_TRUE(log.seen(QString::fromLatin1(row.logLine)));
    }
  }
}

TEST_F(UpdateCheckTest, HostileFeedsEndTheCheckAndNothingElse)
{
  const QByteArray release =
    "<Release version=\"1.0.0.9-a\"><Package file=\"/f\" fileHash=\"ab\" fileName=\"s\"/></Release>";
  // The padding keeps the closing tag far beyond the point where this response stalls, so the
  // reader can never finish the feed on its own.
  HttpResponse stalled = HttpResponse::ok("<Releases>" + release + QByteArray(4000, ' ') + "</Releases>");
  stalled.stallAfter = 100;
  // The body is 8 << 20 = 8388608 bytes and sends no Content-Length, so only a running count of
  // received bytes can stop it.
  HttpResponse endless = HttpResponse::generated(8 << 20);
  endless.omitLength = true;
  // This points at the same server's /moved, but on host 0.0.0.0. Because /moved serves a valid
  // release, a request count of zero there later shows that the redirect was never followed.
  const QByteArray elsewhere = server.url(QStringLiteral("/moved")).replace("127.0.0.1", "0.0.0.0").toLatin1();
  server.route("/moved", HttpResponse::ok("<Releases>" + release + "</Releases>"));
  struct Row
  {
    const char* name;
    HttpResponse response;
    ResponseCode code;
    int transferTimeoutMs;
    int deadlineMs;
    // The line that tells what ended the check. Of the lines of the other endings (the deadline,
    // a guard stopping the feed, the reader refusing it) none may be written: a stall is told
    // apart from the deadline by that alone, as the aborted reply's line is the same for both.
    const char* cause;
  };
  // The 1 MiB row's announced size is worked out from its parts. The body is 10 + 86 + 4 + 1048577
  // + 14 = 1048691 bytes, which is 115 over the 1048576 limit, and the refusal comes from the
  // length header alone. The harmless-entity row shows that any document type declaration is
  // refused, not only large ones.
  const Row rows[] = {
    {"an entity that expands to gigabytes",
     HttpResponse::ok(entityExpansion("<Releases>" + release + "<N>", "</N></Releases>")),
     ResponseCode::CheckInvalidXml, 10000, 15000, "Release feed refused: a document type declaration"},
    {"a harmless internal entity",
     HttpResponse::ok("<!DOCTYPE Releases [<!ENTITY v \"1.0.0.9-a\">]><Releases><Release version=\"&v;\">"
                      "<Package file=\"/f\" fileHash=\"ab\" fileName=\"s\"/></Release></Releases>"),
     ResponseCode::CheckInvalidXml, 10000, 15000, "Release feed refused: a document type declaration"},
    {"an external entity",
     HttpResponse::ok("<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><R>" + release + "<N>&x;</N></R>"),
     ResponseCode::CheckInvalidXml, 10000, 15000, "Release feed refused: a document type declaration"},
    {"elements nested a hundred thousand deep",
     HttpResponse::ok("<R>" + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000) + "</R>"),
     ResponseCode::CheckInvalidXml, 10000, 15000, "Release feed refused: elements nested deeper than 32"},
    {"a well-formed feed over 1 MiB",
     HttpResponse::ok("<Releases>" + release + "<!--" + QByteArray((1 << 20) + 1, ' ') + "--></Releases>"),
     ResponseCode::CheckNetworkError, 10000, 15000,
     "Release feed stopped: announced size 1048691 is over the limit of 1048576 bytes"},
    {"an endless body", endless, ResponseCode::CheckNetworkError, 10000, 15000,
     "Release feed stopped: body is over the limit of 1048576 bytes"},
    {"a stall", stalled, ResponseCode::CheckNetworkError, 300, 15000, "(Operation canceled)"},
    {"a stall within the transfer time-out but past the deadline", stalled, ResponseCode::CheckNetworkError, 15000, 500,
     "Release check stopped: no answer within 500 ms"},
    {"a redirect to an address the service check refuses", HttpResponse::redirect(302, elsewhere),
     ResponseCode::CheckNetworkError, 10000, 15000, "Release feed stopped: redirect to another origin"},
  };
  // A row may log only the ending its cause begins with. A stall's cause, "(Operation canceled)",
  // begins with none of them, so all three must be absent; that is what separates it from the
  // deadline.
  const char* const endings[] = {"Release check stopped", "Release feed stopped", "Release feed refused"};
  TestLog& log = TestLog::instance();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    server.route(CheckPath, row.response);
    // Clearing the requests makes the count of zero at /moved below apply to this row alone.
    server.clearRequests();
    log.forget();
    const auto result = fetchOnce(server.baseUrl(), {}, row.transferTimeoutMs, row.deadlineMs);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toInt(result->code), toInt(row.code));
    EXPECT_TRUE(result->release.isNull());
    EXPECT_TRUE(log.seen(row.cause)) << row.cause;
    for (const char* ending : endings)
    {
      if (!QByteArray(row.cause).startsWith(ending))
      {
        EXPECT_FALSE(log.seen(ending)) << ending;
      }
    }
    EXPECT_EQ(server.requestCount("/moved"), 0);
  }
}

TEST_F(UpdateCheckTest, RedirectChainsWithinTheServiceUpToTheirLimit)
{
  const QByteArray release =
    "<Releases><Release version=\"1.0.0.9-a\"><Package file=\"/f\" fileHash=\"ab\" fileName=\"s\"/></Release></Releases>";
  // The rows show that a chain of three hops is followed and one of nine is refused. A chain that
  // leads back to the check path is refused even at three hops.
  const struct
  {
    const char* name;
    int hops;
    QByteArray to;
    ResponseCode code;
  } rows[] = {
    {"two hops", 2, "/moved", ResponseCode::Success},
    {"three hops", 3, "/moved", ResponseCode::Success},
    {"nine hops", 9, "/moved", ResponseCode::CheckNetworkError},
    {"a loop", 3, CheckPath, ResponseCode::CheckNetworkError},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Routes are cleared so that the previous row's hops cannot extend or shorten this row's
    // chain.
    server.clearRoutes();
    server.route("/moved", HttpResponse::ok(release));
    routeRedirectChain(server, CheckPath, row.hops, row.to);
    const auto result = fetchOnce(server.baseUrl());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toInt(result->code), toInt(row.code));
    EXPECT_EQ(result->release.isNull(), row.code != ResponseCode::Success);
  }
}

// A feed that arrives one byte at a time never leaves the event loop idle long enough for a timer:
// the deadline is also read at every piece. The clock jumps 10 s at each reading.
TEST_F(UpdateCheckTest, AFeedInTinyPiecesStillEndsAtItsDeadline)
{
  // At 1 byte every 2 ms, the full 100000 bytes would take about 200 s, far past any deadline in
  // this test.
  RawBody trickle;
  trickle.piece = 1;
  trickle.pause = std::chrono::milliseconds(2);
  trickle.total = 100000;
  RawBodyServer peer(trickle);
  UpdateEndpoint endpoint(peer.url(), 10000, 15000);
  UpdateFetcher fetcher(endpoint, nullptr);
  qint64 now = 0;
  // Each reading returns the current value and advances it by 10 s: 0, then 10000, then 20000. The
  // third reading is already past the 15000 ms deadline, so only a few pieces can arrive.
  fetcher.setClock([&now] { return std::exchange(now, now + 10000); });
  std::optional<ResponseCode> code;
  // The fetcher lives on the stack with no parent. The handler takes only the code, which Qt
  // allows for a signal with more arguments.
  QObject::connect(&fetcher, &UpdateFetcher::finish, [&](ResponseCode result) { code = result; });
  log.forget();
  fetcher.fetch(0, QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 10000));
  EXPECT_EQ(toInt(*code), toInt(ResponseCode::CheckNetworkError));
  EXPECT_TRUE(log.seen(QStringLiteral("Release check stopped: no answer within 15000 ms")));
  // Fewer than 1000 bytes sent shows the check stopped on the clock readings, not on the socket or
  // the 10 s transfer time-out.
  EXPECT_LT(peer.bytesSent(), 1000);
}

TEST_F(UpdateCheckTest, NamesThatAreNoSingleNameMakeTheReleaseInvalid)
{
  // Each value contains a separator, a drive colon, or is a dot name. Each must make the release
  // invalid both as the package's file name and as its version.
  const QString names[] = {"a/b", "a\\b", "c:x", ".", "..", "../up"};
  for (const QString& name : names)
  {
    SCOPED_TRACE(name.toStdString());
    server.route(CheckPath, HttpResponse::ok(feedWithRelease("1.0.0.9-a", name)));
    auto result = fetchOnce(server.baseUrl());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toInt(result->code), toInt(ResponseCode::CheckInvalidRelease)) << "as fileName";

    server.route(CheckPath, HttpResponse::ok(feedWithRelease(name, "ok.exe")));
    result = fetchOnce(server.baseUrl());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toInt(result->code), toInt(ResponseCode::CheckInvalidRelease)) << "as version";
  }
  // A name that only begins with dots is still a single name and must be accepted.
  server.route(CheckPath, HttpResponse::ok(feedWithRelease("1.0.0.9-a", "..ok.exe")));
  const auto result = fetchOnce(server.baseUrl());
  EXPECT_EQ(toInt(result->code), toInt(ResponseCode::Success)) << "dots inside a name are fine";
}

TEST_F(UpdateCheckTest, QueryItemsInOrderWithTheTokenEncodedInFull)
{
  // The first fetch, without a token, gives the query its base form. The second differs from it
  // only by the token item at the end.
  server.route(CheckPath, HttpResponse::ok("<Releases/>"));
  ASSERT_TRUE(fetchOnce(server.baseUrl()).has_value());
  // The token holds every character that would change meaning in a query: plus, slash, equals,
  // ampersand, space and percent. Each must come out percent-encoded, as the expected query shows.
  const QString token = QStringLiteral("a+b/c=d&e f%g");
  log.forget();
  ASSERT_TRUE(fetchOnce(server.baseUrl(), token).has_value());

  const QList<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, CheckPath);
  const QString build = QString::fromLatin1(QUrl::toPercentEncoding(buildVersion()));
  EXPECT_EQ(QString::fromLatin1(requests[0].rawQuery),
            QStringLiteral("version=%1&build=windows-x86_64&channel=0&distribution=windows").arg(build));
  EXPECT_EQ(QString::fromLatin1(requests[1].rawQuery),
            QStringLiteral("version=%1&build=windows-x86_64&channel=0&distribution=windows"
                           "&X-Dorv-Token=a%2Bb%2Fc%3Dd%26e%20f%25g")
              .arg(build));
  // Decoding the item in full must give back the exact token, so the encoding loses nothing.
  EXPECT_EQ(QUrlQuery(QString::fromLatin1(requests[1].rawQuery)).queryItemValue("X-Dorv-Token", QUrl::FullyDecoded),
            token);

  EXPECT_TRUE(log.seen(QStringLiteral("Sending request: ")));
  // The request line is logged, but neither the raw token nor its encoded form may appear in it.
  EXPECT_FALSE(log.seen(QStringLiteral("a+b"))) << "the token reached the log";
  EXPECT_FALSE(log.seen(QStringLiteral("a%2Bb")));
  EXPECT_FALSE(log.seen(QStringLiteral("e f")));
}

TEST_F(UpdateCheckTest, ChannelFromTheSettings)
{
  server.route(CheckPath, HttpResponse::ok("<Releases/>"));
  const auto settings = makeSettings();
  UpdateWorker worker(server.baseUrl(), settings, 10000);
  struct Row
  {
    const char* name;
    QVariant setting;
    const char* channel;
  };
  // Any setting that does not read as a number falls back to channel 0.
  const Row rows[] = {{"absent", QVariant(), "0"},
                      {"empty", QString(""), "0"},
                      {"not a number", "x", "0"},
                      {"three", "3", "3"},
                      {"a number", 12, "12"}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    settings->set(QStringLiteral("debug/updateChannel"), row.setting);
    server.clearRequests();
    // The check is asynchronous. With an empty feed it ends in "No newer release available", and
    // the log is forgotten only after that line is seen, so the next row cannot match an old line.
    worker.doCheck(QString());
    ASSERT_TRUE(log.waitForLine({"No newer release available"}, 20000));
    log.forget();
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(server.requests()[0].rawQuery)).queryItemValue("channel"),
              QString::fromLatin1(row.channel));
  }
}

TEST_F(UpdateCheckTest, WorkerLogsEachOutcome)
{
  const auto settings = makeSettings();
  UpdateWorker worker(server.baseUrl(), settings, 10000);
  server.route(CheckPath, HttpResponse::ok("no xml"));
  worker.doCheck(QString());
  // The worker logs the failing result as a number, and that number differs between a feed that is
  // not XML and an HTTP error status.
  EXPECT_TRUE(log.waitForLine({"Fetching latest release failed: 1601"}, 20000));

  server.route(CheckPath, HttpResponse::statusOnly(404));
  worker.doCheck(QString());
  EXPECT_TRUE(log.waitForLine({"Fetching latest release failed: 1600"}, 20000));
  EXPECT_TRUE(log.seen(QStringLiteral("Fetched: ")));
  // The fetchers the worker creates as its children must be gone once a check has ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return worker.findChildren<UpdateFetcher*>().isEmpty(); }, 5000));
}

TEST_F(UpdateCheckTest, TlsServiceTrustedAndRefused)
{
  const TestCertificateAuthority trusted;
  const TestCertificateAuthority stranger(QStringLiteral("Stranger CA"));
  LoopbackHttpServer good(trusted.issueServerIdentity());
  LoopbackHttpServer bad(stranger.issueServerIdentity());
  good.route(CheckPath, HttpResponse::ok(feedWithRelease("1.0.0.9-a", "s.exe")));
  bad.route(CheckPath, HttpResponse::ok(feedWithRelease("1.0.0.9-a", "s.exe")));
  // The default TLS configuration is saved before the test authority is trusted and restored at
  // the end, so later tests do not trust it.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  trusted.trustInProcess();

  const auto ok = fetchOnce(good.baseUrl());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(toInt(ok->code), 0);
  EXPECT_EQ(ok->release.attribute(QStringLiteral("version")), QStringLiteral("1.0.0.9-a"));

  const auto refused = fetchOnce(bad.baseUrl());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(toInt(refused->code), toInt(ResponseCode::CheckNetworkError));
  // No request reached the server with the untrusted certificate, because the refusal happened
  // during the TLS handshake.
  EXPECT_EQ(bad.requestCount(), 0);
  QSslConfiguration::setDefaultConfiguration(before);
}

TEST(UpdateEndpoint, UsableAddresses)
{
  struct Row
  {
    const char* address;
    bool usable;
  };
  // clang-format off
  const Row rows[] = {
    {"https://updates.example.com", true}, {"HTTPS://updates.example.com", true}, {"http://127.0.0.1:8080", true},
    {"http://localhost:1", true},          {"http://[::1]:1", true},             {"http://127.0.0.2", true},
    {"http://updates.example.com", false}, {"http://10.0.0.1", false},           {"ftp://updates.example.com", false},
    {"", false},                           {"updates.example.com", false},       {"https://", false},
  };
  // clang-format on
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.address);
    QString why;
    EXPECT_EQ(UpdateEndpoint::isUsableAddress(QString::fromLatin1(row.address), &why), row.usable);
    // An explanation must be written exactly when an address is refused.
    EXPECT_EQ(why.isEmpty(), row.usable);
  }
}

TEST(UpdateEndpoint, APathNeverLeavesTheService)
{
  const UpdateEndpoint endpoint(QStringLiteral("https://updates.example.com:8443"), 1000);
  const char* paths[] = {"//other/x", "/a/b.exe", "a", "http://evil/x", "/x?y=1#z", "/../../x"};
  for (const char* path : paths)
  {
    SCOPED_TRACE(path);
    // Whatever the path holds, whether a scheme-relative host, a full URL, a query and fragment,
    // or dot segments, the scheme, host and port of the service must stay unchanged.
    const QUrl url = endpoint.urlWithPath(QString::fromLatin1(path));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.host(), QStringLiteral("updates.example.com"));
    EXPECT_EQ(url.port(), 8443);
  }
}
