// Every guarded transfer follows only redirects that its first address could have been, takes the
// body as sent, and stops at its size cap.

#include "core/AddressCheck.h"
#include "core/HttpReply.h"
#include "core/ReplyGuard.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/PeakMemory.h"
#include "fixtures/RawBodyServer.h"
#include "fixtures/TestCertificates.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

using namespace testfixtures;

DORV_GUARD_ERROR_LINES();

namespace
{
struct Outcome
{
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray body;
  QString breach;
  int breaches = 0;
  int redirects = 0;
};

// A transfer as the program makes one: the body is read as it arrives.
Outcome fetch(const QString& url, qint64 maxBytes, RedirectScope scope = RedirectScope::CheckedAddress,
              std::optional<QByteArray> postBody = std::nullopt)
{
  QNetworkAccessManager network;
  GuardedReply reply(network, QNetworkRequest{QUrl(url)}, maxBytes, scope, std::move(postBody));
  Outcome outcome;
  QObject::connect(&reply, &GuardedReply::breached, [&](const QString& why) {
    outcome.breach = why;
    ++outcome.breaches;
  });
  QObject::connect(&reply, &GuardedReply::readyRead, [&] { outcome.body += reply.reply().readAll(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 60000));
  outcome.error = reply.reply().error();
  outcome.status = reply.reply().attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply.reply().isOpen())
    outcome.body += reply.reply().readAll();
  outcome.redirects = reply.redirects();
  return outcome;
}

HttpResponse withHeader(HttpResponse response, const QByteArray& name, const QByteArray& value)
{
  response.headers.append({name, value});
  return response;
}
}  // namespace

TEST(ReplyGuard, FollowsOnlyRedirectsThatPassTheAddressCheck)
{
  LoopbackHttpServer server;
  server.route("/body", HttpResponse::ok("the body"));
  server.route("/here", HttpResponse::redirect(302, server.url(QStringLiteral("/body")).toLatin1()));
  server.route("/relative", HttpResponse::redirect(301, "/body"));
  server.route("/away", HttpResponse::redirect(302, "http://updates.example.invalid/body"));
  server.route("/file", HttpResponse::redirect(307, "file:///etc/passwd"));

  struct Row
  {
    const char* name;
    const char* path;
    bool followed;
    bool breach;  // refused by the guard
  };
  const Row rows[] = {
    {"loopback http", "/here", true, false},
    {"relative target", "/relative", true, false},
    {"plain http to another host", "/away", false, true},
    {"a file address", "/file", false, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const Outcome outcome = fetch(server.url(QString::fromLatin1(row.path)), -1);
    if (row.followed)
    {
      EXPECT_EQ(outcome.error, QNetworkReply::NoError);
      EXPECT_EQ(outcome.body, "the body");
      EXPECT_EQ(outcome.breaches, 0);
    }
    else
    {
      EXPECT_NE(outcome.error, QNetworkReply::NoError);
      EXPECT_TRUE(outcome.body.isEmpty());
      EXPECT_EQ(outcome.breaches, row.breach ? 1 : 0);
      if (row.breach)
      {
        EXPECT_TRUE(outcome.breach.startsWith(QLatin1String("redirect"))) << outcome.breach.toStdString();
      }
    }
  }
}

TEST(ReplyGuard, FollowsChainsUpToItsHopLimitAndNoFurther)
{
  LoopbackHttpServer server;
  server.route("/body", HttpResponse::ok("the body"));
  struct Row
  {
    const char* name;
    int hops;
    const char* to;
    int status;
    bool followed;
  };
  const Row rows[] = {
    {"one hop", 1, "/body", 302, true},
    {"two hops", 2, "/body", 301, true},
    {"three hops", 3, "/body", 307, true},
    {"as many hops as allowed", GuardedReply::kMaxRedirects, "/body", 308, true},
    {"one hop more", GuardedReply::kMaxRedirects + 1, "/body", 302, false},
    {"a loop", 2, "/start", 302, false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    server.clearRoutes();
    server.clearRequests();
    server.route("/body", HttpResponse::ok("the body"));
    routeRedirectChain(server, "/start", row.hops, row.to, row.status);
    const Outcome outcome = fetch(server.url(QStringLiteral("/start")), 1024);
    if (row.followed)
    {
      EXPECT_EQ(outcome.error, QNetworkReply::NoError);
      EXPECT_EQ(outcome.body, "the body");
      EXPECT_EQ(outcome.redirects, row.hops);
      EXPECT_EQ(outcome.breaches, 0);
      EXPECT_EQ(server.requestCount(), row.hops + 1) << "each hop asked once";
    }
    else
    {
      EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
      EXPECT_EQ(outcome.breach, QStringLiteral("more than 8 redirects"));
      EXPECT_EQ(outcome.breaches, 1);
      EXPECT_TRUE(outcome.body.isEmpty());
      EXPECT_EQ(server.requestCount(), GuardedReply::kMaxRedirects + 1) << "nothing past the limit is asked";
      EXPECT_EQ(server.requestCount("/body"), 0);
    }
  }
}

// A POST repeated by 307 and 308 keeps its method and body; 303, and 301 or 302 after a POST, turn
// it into a GET without a body.
TEST(ReplyGuard, RepeatsAPostOnlyWhereTheStatusSaysSo)
{
  LoopbackHttpServer server;
  server.handle("/echo",
                [](const HttpRequest& request) { return HttpResponse::ok(request.method + ' ' + request.body); });
  for (const auto& [status, answer] :
       {std::pair{307, "POST challenge"}, {308, "POST challenge"}, {303, "GET "}, {302, "GET "}, {301, "GET "}})
  {
    SCOPED_TRACE(status);
    server.clearRequests();
    routeRedirectChain(server, "/licence", 2, "/echo", status);
    const Outcome outcome =
      fetch(server.url(QStringLiteral("/licence")), 1024, RedirectScope::CheckedAddress, QByteArray("challenge"));
    EXPECT_EQ(outcome.body, answer);
  }
}

// Each hop is judged against the one it leaves, and a relative target is resolved against it:
// from http on one server to https on another, back to http is refused and "/body" is the second
// server's.
TEST(ReplyGuard, JudgesEachHopAgainstTheHopItLeaves)
{
  const TestCertificateAuthority authority;
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  authority.trustInProcess();
  LoopbackHttpServer plain;
  LoopbackHttpServer tls(authority.issueServerIdentity());
  plain.route("/body", HttpResponse::ok("plain body"));
  tls.route("/body", HttpResponse::ok("tls body"));
  plain.route("/up", HttpResponse::redirect(302, tls.url(QStringLiteral("/relative")).toLatin1()));
  tls.route("/relative", HttpResponse::redirect(302, "/body"));
  plain.route("/up-and-down", HttpResponse::redirect(302, tls.url(QStringLiteral("/down")).toLatin1()));
  tls.route("/down", HttpResponse::redirect(302, plain.url(QStringLiteral("/body")).toLatin1()));

  const Outcome up = fetch(plain.url(QStringLiteral("/up")), 1024);
  EXPECT_EQ(up.body, "tls body");
  EXPECT_EQ(up.redirects, 2);
  const Outcome down = fetch(plain.url(QStringLiteral("/up-and-down")), 1024);
  EXPECT_EQ(down.error, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(down.breach, QStringLiteral("redirect from https to plain http"));
  EXPECT_EQ(down.status, 302);
  EXPECT_EQ(plain.requestCount("/body"), 0);
  QSslConfiguration::setDefaultConfiguration(before);
}

TEST(ReplyGuard, RedirectRules)
{
  struct Row
  {
    const char* first;
    const char* from;
    const char* to;
    RedirectScope scope;
    const char* refusal;  // the start of the refusal; empty: followed
  };
  constexpr auto any = RedirectScope::CheckedAddress;
  constexpr auto same = RedirectScope::SameOrigin;
  constexpr auto safer = RedirectScope::NoLessSecure;
  // No name goes to a resolver: names under "intranet.example" have a private address, every other
  // one a documentation address outside every internal range.
  const HostLookup system = setHostLookup([](const QByteArray& name) {
    return QList<QHostAddress>{QHostAddress(name.endsWith("intranet.example") ? "10.0.0.5" : "192.0.2.1")};
  });
  const auto restore = qScopeGuard([system] { setHostLookup(system); });
  const Row rows[] = {
    // Followed, except to a less secure scheme: http to another http origin is followed, https to
    // http is refused at every hop, and an internal address only from an internal first address.
    {"http://licence.example/", "http://licence.example/", "http://other.example:8080/l", safer, ""},
    {"http://licence.example/", "http://licence.example/", "https://other.example/l", safer, ""},
    {"https://licence.example/", "https://licence.example/", "https://other.example/l", safer, ""},
    {"https://licence.example/", "https://licence.example/", "http://other.example/l", safer,
     "redirect from https to plain http"},
    {"https://licence.example/", "https://licence.example/", "http://licence.example/l", safer,
     "redirect from https to plain http"},
    {"http://licence.example/", "https://other.example/", "http://third.example/l", safer,
     "redirect from https to plain http"},
    {"http://licence.example/", "http://licence.example/", "http://10.0.0.1/l", safer, "redirect to an internal"},
    {"http://licence.example/", "http://other.example/", "http://localhost:8080/l", safer, "redirect to an internal"},
    // Names that always mean this machine, and names judged by what they resolve to.
    {"http://licence.example/", "http://licence.example/", "http://foo.localhost:8080/l", safer,
     "redirect to an internal"},
    {"http://licence.example/", "http://licence.example/", "http://localhost.:8080/l", safer,
     "redirect to an internal"},
    {"http://licence.example/", "http://licence.example/", "http://a.intranet.example/l", safer,
     "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://a.intranet.example/x", any, "redirect to an internal"},
    {"https://a.intranet.example/", "https://a.intranet.example/", "https://b.intranet.example/x", any,
     "redirect to an internal"},
    {"http://127.0.0.1:1/", "http://127.0.0.1:1/", "http://a.intranet.example/l", safer, ""},
    {"http://127.0.0.1:1/", "http://127.0.0.1:1/", "http://192.168.1.1/l", safer, ""},
    {"http://licence.example/", "http://licence.example/", "ftp://other.example/l", safer, "redirect to a refused"},
    {"http://licence.example/", "http://licence.example/", "file:///etc/passwd", safer, "redirect to a refused"},
    {"https://a.example/", "https://a.example/", "https://b.example/x", any, ""},
    {"https://a.example/", "https://a.example/", "https://b.example/x", same, "redirect to another origin"},
    {"https://a.example/", "https://a.example/", "https://a.example:443/x", same, ""},
    {"https://a.example/", "https://a.example/", "https://a.example:8443/x", same, "redirect to another origin"},
    {"https://a.example/", "https://a.example/", "http://a.example/x", any, "redirect from https to plain http"},
    {"http://127.0.0.1:1/", "https://b.example/", "http://127.0.0.1:1/x", any, "redirect from https to plain http"},
    // A plain http origin that was accepted keeps its own redirects, and only those.
    {"http://licence.example/", "http://licence.example/", "http://licence.example/next", any, ""},
    {"http://licence.example/", "http://licence.example/", "http://LICENCE.example:80/next", same, ""},
    {"http://licence.example/", "http://licence.example/", "http://licence.example:81/", any, "redirect to a refused"},
    {"http://licence.example/", "http://licence.example/", "http://other.example/", any, "redirect to a refused"},
    {"http://licence.example/", "http://licence.example/", "https://other.example/", any, ""},
    {"https://a.example/", "https://a.example/", "file:///etc/passwd", any, "redirect to a refused"},
    {"https://a.example/", "https://a.example/", "ftp://a.example/x", any, "redirect to a refused"},
    // Literal internal addresses only from a transfer that started at one.
    {"https://a.example/", "https://b.example/", "https://169.254.169.254/latest", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://10.1.2.3/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://172.31.0.1/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://192.168.0.1:8443/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://0.0.0.0/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://2130706433/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://[::ffff:a9fe:a9fe]/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://[fe80::1]/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://[fd00::1]/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://[::1]/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://[::]/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://localhost/", any, "redirect to an internal"},
    {"https://a.example/", "https://a.example/", "https://172.32.0.1/", any, ""},
    {"https://a.example/", "https://a.example/", "https://11.0.0.1/", any, ""},
    {"https://a.example/", "https://a.example/", "https://[2001:db8::1]/", any, ""},
    {"https://10.0.0.5/", "https://10.0.0.5/", "https://10.0.0.6/", any, ""},
    {"http://127.0.0.1:1/", "http://127.0.0.1:1/", "http://127.0.0.1:2/", any, ""},
    {"http://localhost:1/", "https://b.example/", "https://192.168.1.1/", any, ""},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
    const QString refusal = redirectRefusal(QUrl(QString::fromLatin1(row.first)), QUrl(QString::fromLatin1(row.from)),
                                            QUrl(QString::fromLatin1(row.to)), row.scope);
    if (*row.refusal == 0)
    {
      EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    }
    else
    {
      EXPECT_TRUE(refusal.startsWith(QLatin1String(row.refusal))) << refusal.toStdString();
    }
  }
}

TEST(ReplyGuard, KeepsRedirectsToTheirOriginWhenAsked)
{
  LoopbackHttpServer other;
  other.route("/body", HttpResponse::ok("other body"));
  LoopbackHttpServer server;
  server.route("/body", HttpResponse::ok("the body"));
  server.route("/here", HttpResponse::redirect(302, "/body"));
  server.route("/other", HttpResponse::redirect(302, other.url(QStringLiteral("/body")).toLatin1()));

  EXPECT_EQ(fetch(server.url(QStringLiteral("/here")), -1, RedirectScope::SameOrigin).body, "the body");
  EXPECT_EQ(fetch(server.url(QStringLiteral("/other")), -1).body, "other body");
  const Outcome refused = fetch(server.url(QStringLiteral("/other")), -1, RedirectScope::SameOrigin);
  EXPECT_EQ(refused.breaches, 1);
  EXPECT_TRUE(refused.breach.startsWith(QLatin1String("redirect to another origin"))) << refused.breach.toStdString();
  EXPECT_EQ(other.requestCount(), 1);

  // A chain that stays within its origin for a while and then leaves it.
  routeRedirectChain(server, "/leaving", 2, other.url(QStringLiteral("/body")).toLatin1());
  const Outcome leaving = fetch(server.url(QStringLiteral("/leaving")), -1, RedirectScope::SameOrigin);
  EXPECT_EQ(leaving.error, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(leaving.redirects, 1);
  EXPECT_TRUE(leaving.breach.startsWith(QLatin1String("redirect to another origin"))) << leaving.breach.toStdString();
  EXPECT_EQ(other.requestCount(), 1);
}

TEST(ReplyGuard, NeverFollowsFromHttpsDownToPlainHttp)
{
  const TestCertificateAuthority authority;
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  authority.trustInProcess();
  LoopbackHttpServer plain;
  plain.route("/body", HttpResponse::ok("plain body"));
  LoopbackHttpServer tls(authority.issueServerIdentity());
  tls.route("/body", HttpResponse::ok("tls body"));
  tls.route("/here", HttpResponse::redirect(302, tls.url(QStringLiteral("/body")).toLatin1()));
  tls.route("/down", HttpResponse::redirect(302, plain.url(QStringLiteral("/body")).toLatin1()));
  tls.route("/twice", HttpResponse::redirect(302, "/down"));

  EXPECT_EQ(fetch(tls.url(QStringLiteral("/here")), -1).body, "tls body");
  for (const char* path : {"/down", "/twice"})
  {
    SCOPED_TRACE(path);
    const Outcome outcome = fetch(tls.url(QString::fromLatin1(path)), -1);
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(outcome.breaches, 1);
    EXPECT_EQ(outcome.breach, QStringLiteral("redirect from https to plain http"));
  }
  EXPECT_EQ(plain.requestCount(), 0);
  QSslConfiguration::setDefaultConfiguration(before);
}

TEST(ReplyGuard, AbortsABodyOverItsCapWhetherAnnouncedOrNot)
{
  LoopbackHttpServer server;
  server.route("/small", HttpResponse::generated(1000));
  server.route("/announced", HttpResponse::generated(4 << 20));
  HttpResponse unannounced = HttpResponse::generated(64 << 20);
  unannounced.omitLength = true;
  server.route("/unannounced", unannounced);

  const Outcome small = fetch(server.url(QStringLiteral("/small")), 1000);
  EXPECT_EQ(small.error, QNetworkReply::NoError);
  EXPECT_EQ(small.body, generatedBody(1000, 1));

  for (const char* path : {"/announced", "/unannounced"})
  {
    SCOPED_TRACE(path);
    const Outcome big = fetch(server.url(QString::fromLatin1(path)), 512 << 10);
    EXPECT_EQ(big.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(big.breaches, 1);
    EXPECT_TRUE(big.breach.contains(QLatin1String("limit"))) << big.breach.toStdString();
  }
}

TEST(ReplyGuard, TakesACompressedBodyAsSent)
{
  // A gzip body must not be inflated on the way in: its cap counts the bytes that arrived.
  const QByteArray gzipped = QByteArray::fromHex("1f8b0800000000000003cb48cdc9c95728cf2fca49010085114a0d0b000000");
  LoopbackHttpServer server;
  server.route("/gz", withHeader(HttpResponse::ok(gzipped), "Content-Encoding", "gzip"));

  const Outcome outcome = fetch(server.url(QStringLiteral("/gz")), 1024);
  EXPECT_EQ(outcome.error, QNetworkReply::NoError);
  EXPECT_EQ(outcome.body, gzipped);
  ASSERT_FALSE(server.requests().isEmpty());
  EXPECT_EQ(server.requests().first().header("Accept-Encoding"), "identity");
}

// A peer that sends without end at full speed while the reader stores and hashes each piece, as
// the archive and package downloads do: Qt reads no further ahead than the read buffer, so the
// process grows by little more than that before the cap stops the body.
TEST(ReplyGuard, AnEndlessBodyAtFullSpeedHoldsLittleMoreThanItsReadBuffer)
{
  RawBodyServer endless;
  ASSERT_TRUE(endless.isListening());
  constexpr qint64 kCap = 64 << 20;
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  QNetworkAccessManager network;
  resetPeakResident();
  const long before = residentKiB("VmRSS:");
  qint64 received = 0;
  qint64 mostUnread = 0;
  QString breach;
  {
    GuardedReply reply(network, QNetworkRequest{QUrl(endless.url(QStringLiteral("/endless")))}, kCap);
    QObject::connect(&reply, &GuardedReply::breached, [&](const QString& why) { breach = why; });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QObject::connect(&reply, &GuardedReply::readyRead, [&] {
      mostUnread = std::max(mostUnread, reply.reply().bytesAvailable());
      const QByteArray piece = reply.reply().readAll();
      received += piece.size();
      hash.addData(piece);
      file.write(piece);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 60000));
  }
  const long peakKiB = residentKiB("VmHWM:") - before;
  EXPECT_TRUE(breach.contains(QLatin1String("over the limit"))) << breach.toStdString();
  EXPECT_LE(mostUnread, GuardedReply::kMaxReadBufferBytes);
  EXPECT_LE(received, kCap);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory aside, so only a plain build measures the peak.
  EXPECT_LE(peakKiB, 24 * 1024) << "peak grew by " << peakKiB / 1024 << " MiB";
#else
  (void)peakKiB;
#endif
}

// While the reader holds back, the reply reads no further ahead than the read buffer, for a POST
// as for a GET: the peer's sending soon waits for a closed window, and what left the peer's socket
// and the client's socket by then is what the reply holds. A reply that took in all the peer
// offered would hold far more (the wait also ends when the peer runs away, so either outcome ends
// it). The cap is many times the buffer, so a buffer as large as the cap holds many times what is
// allowed here.
TEST(ReplyGuard, AHeldUpReaderKeepsAnEndlessBodyWithinTheReadBuffer)
{
  constexpr qint64 kCap = 16 << 20;
  constexpr qint64 kRunaway = qint64(1) << 30;
  for (const std::optional<QByteArray>& post : {std::optional<QByteArray>(), std::optional<QByteArray>("challenge")})
  {
    SCOPED_TRACE(post ? "POST" : "GET");
    RawBodyServer endless;
    ASSERT_TRUE(endless.isListening());
    QNetworkAccessManager network;
    GuardedReply reply(network, QNetworkRequest{QUrl(endless.url(QStringLiteral("/endless")))}, kCap,
                       RedirectScope::CheckedAddress, post);
    QString breach;
    QObject::connect(&reply, &GuardedReply::breached, [&](const QString& why) { breach = why; });
    bool holding = true;
    QObject::connect(&reply, &GuardedReply::readyRead, [&] {
      if (!holding)
        reply.reply().readAll();
    });
    // The events run meanwhile; nothing is read, so only the buffers' sizes stop the reading.
    const bool windowClosed = QTest::qWaitFor(
      [&] { return reply.isFinished() || endless.clientWindowClosed() || endless.bytesSent() > kRunaway; }, 60000);
    const qint64 held = endless.bytesSent() - endless.bytesInKernel();
    EXPECT_TRUE(windowClosed);
    EXPECT_FALSE(reply.isFinished());
    holding = false;
    reply.reply().readAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 60000));
    EXPECT_TRUE(breach.contains(QLatin1String("over the limit"))) << breach.toStdString();
    // The reply's buffer, and at most one buffer's worth more waiting in its socket; the half buffer
    // more is for the kernel's queues, which the peer reads at a slightly different moment than its
    // count.
    EXPECT_LE(held, 5 * GuardedReply::kMaxReadBufferBytes / 2);
  }
}

// A body sent as one chunk of a quarter GiB, at full speed, to a licence request (a POST), a release
// feed and a module archive with their caps: however the body is framed, the process takes no more
// from its socket than the cap, the read buffer and as much again waiting in the socket, and grows
// by little more. A reply that takes in all its socket offers while the peer keeps up takes far more
// before the reader hears of it.
TEST(ReplyGuard, OneHugeChunkIsHeldToTheCapLikeAnyBody)
{
  constexpr qint64 kChunk = qint64(256) << 20;
  struct Case
  {
    const char* name;
    qint64 cap;
    bool post;
  };
  for (const Case& c :
       {Case{"licence", 1 << 20, true}, Case{"release feed", 1 << 20, false}, Case{"module archive", 64 << 20, false}})
  {
    SCOPED_TRACE(c.name);
    RawBody body;
    body.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                QByteArray::number(kChunk, 16) + "\r\n";
    body.total = kChunk;
    RawBodyServer peer(body);
    ASSERT_TRUE(peer.isListening());
    QNetworkAccessManager network;
    resetPeakResident();
    const long before = residentKiB("VmRSS:");
    QString breach;
    qint64 takenAtBreach = -1;
    qint64 received = 0;
    {
      GuardedReply reply(network, QNetworkRequest{QUrl(peer.url(QStringLiteral("/one-chunk")))}, c.cap,
                         RedirectScope::CheckedAddress,
                         c.post ? std::optional<QByteArray>("challenge") : std::optional<QByteArray>());
      QObject::connect(&reply, &GuardedReply::breached, [&](const QString& why) {
        breach = why;
        // What left the peer and is no longer in the kernel is what this process has taken (less
        // what is counted in both sockets' queues at once).
        takenAtBreach = peer.bytesSent() - peer.bytesInKernel();
      });
      QObject::connect(&reply, &GuardedReply::readyRead, [&] { received += reply.reply().readAll().size(); });
      ASSERT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 60000));
    }
    const long peakKiB = residentKiB("VmHWM:") - before;
    EXPECT_TRUE(breach.contains(QLatin1String("over the limit"))) << breach.toStdString();
    EXPECT_LE(received, c.cap);
    // The cap, the read buffer, as much again in the socket, and the head and a chunk line.
    const qint64 margin = 2 * GuardedReply::kMaxReadBufferBytes + (128 << 10);
    EXPECT_LE(takenAtBreach, c.cap + margin) << "taken " << takenAtBreach / (1 << 20) << " MiB";
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory aside, so only a plain build measures the peak.
    EXPECT_LE(peakKiB, (c.cap + (16 << 20)) / 1024) << "peak grew by " << peakKiB / 1024 << " MiB";
#else
    (void)peakKiB;
#endif
  }
}

// The answer's framing as the peer writes it, read to its end or to the fault that ends it: a body
// cut short or a framing that does not parse is an error, never a whole body.
TEST(ReplyGuard, ReadsEachFramingToItsEndAndReportsOneCutShort)
{
  struct Case
  {
    const char* name;
    QByteArray answer;  // everything the peer sends before it closes
    qint64 cap;
    QNetworkReply::NetworkError error;
    int status;
    QByteArray body;
  };
  const QByteArray ok = "HTTP/1.1 200 OK\r\n";
  const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
    {"chunks, an extension and a trailer", chunked + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nTrailer: x\r\n\r\n",
     1024, QNetworkReply::NoError, 200, "hello world"},
    {"chunks with a read buffer of the body's size", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 11,
     QNetworkReply::NoError, 200, "hello world"},
    {"a length", ok + "Content-Length: 5\r\n\r\nhello", 1024, QNetworkReply::NoError, 200, "hello"},
    {"the peer's close", ok + "\r\nhello", 1024, QNetworkReply::NoError, 200, "hello"},
    {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi", 1024,
     QNetworkReply::NoError, 200, "hi"},
    {"an error status with its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 1024,
     QNetworkReply::ContentNotFoundError, 404, "gone"},
    {"a chunk cut short", chunked + "5\r\nhel", 1024, QNetworkReply::RemoteHostClosedError, 200, "hel"},
    {"no last chunk", chunked + "5\r\nhello\r\n", 1024, QNetworkReply::RemoteHostClosedError, 200, "hello"},
    {"a length cut short", ok + "Content-Length: 10\r\n\r\nhello", 1024, QNetworkReply::RemoteHostClosedError, 200,
     "hello"},
    {"a chunk size that is no number", chunked + "-5\r\nhello\r\n0\r\n\r\n", 1024, QNetworkReply::ProtocolFailure, 200,
     ""},
    {"a chunk longer than its size", chunked + "2\r\nhello\r\n0\r\n\r\n", 1024, QNetworkReply::ProtocolFailure, 200,
     "he"},
    {"a length that is no number", ok + "Content-Length: 5x\r\n\r\nhello", 1024, QNetworkReply::ProtocolFailure, 200,
     ""},
    {"no status line", "hello\r\n\r\n", 1024, QNetworkReply::ProtocolFailure, 0, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    RawBody answer;
    answer.head = c.answer;
    answer.total = 0;
    RawBodyServer peer(answer);
    ASSERT_TRUE(peer.isListening());
    const Outcome outcome = fetch(peer.url(QStringLiteral("/framed")), c.cap);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_TRUE(outcome.breach.isEmpty()) << outcome.breach.toStdString();
  }
}

// A head that never ends is refused at its size, not read without end.
TEST(ReplyGuard, RefusesAnAnswerWhoseHeadNeverEnds)
{
  RawBody answer;
  answer.head = "HTTP/1.1 200 OK\r\nX-Filler: ";
  RawBodyServer peer(answer);
  ASSERT_TRUE(peer.isListening());
  const Outcome outcome = fetch(peer.url(QStringLiteral("/endless-head")), 1024);
  EXPECT_EQ(outcome.error, QNetworkReply::ProtocolFailure);
  EXPECT_LE(peer.bytesSent() - peer.bytesInKernel(), 2 * HttpReply::kMaxHeadBytes);
}

// Over TLS a body many times the read buffer arrives whole and in order: the socket stops taking
// bytes while the buffer is full and starts again once the reader has made room.
TEST(ReplyGuard, ABodyManyBuffersLongArrivesWholeOverTls)
{
  const TestCertificateAuthority authority;
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  authority.trustInProcess();
  LoopbackHttpServer tls(authority.issueServerIdentity());
  constexpr qint64 kSize = 8 << 20;
  tls.route("/large", HttpResponse::generated(kSize, 7));
  const Outcome outcome = fetch(tls.url(QStringLiteral("/large")), 2 * kSize);
  EXPECT_EQ(outcome.error, QNetworkReply::NoError);
  EXPECT_EQ(outcome.body.size(), kSize);
  EXPECT_TRUE(outcome.body == generatedBody(kSize, 7));
  QSslConfiguration::setDefaultConfiguration(before);
}
