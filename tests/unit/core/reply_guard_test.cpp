// Every guarded transfer follows only redirects that its first address could have been, takes the
// body as sent, and stops at its size cap.

#include "core/ReplyGuard.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/TestCertificates.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using namespace testfixtures;

DORV_GUARD_ERROR_LINES();

namespace
{
struct Outcome
{
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
  QString breach;
  int breaches = 0;
};

Outcome fetch(const QString& url, qint64 maxBytes, RedirectScope scope = RedirectScope::CheckedAddress)
{
  QNetworkAccessManager network;
  QNetworkRequest request{QUrl(url)};
  guardRequest(request);
  const std::unique_ptr<QNetworkReply> reply(network.get(request));
  Outcome outcome;
  guardReply(
    reply.get(), maxBytes,
    [&](const QString& why) {
      outcome.breach = why;
      ++outcome.breaches;
    },
    scope);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 20000));
  outcome.error = reply->error();
  outcome.body = reply->isOpen() ? reply->readAll() : QByteArray();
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
    bool breach;  // refused by the guard; Qt itself refuses a scheme it cannot fetch
  };
  const Row rows[] = {
    {"loopback http", "/here", true, false},
    {"relative target", "/relative", true, false},
    {"plain http to another host", "/away", false, true},
    {"a file address", "/file", false, false},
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
