#include "core/AddressCheck.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QScopeGuard>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

DORV_GUARD_ERROR_LINES();

TEST(AddressCheck, HttpsOrPlainHttpOnlyToALoopbackHost)
{
  struct Row
  {
    const char* address;
    AddressRefusal refusal;
  };
  const Row rows[] = {
    {"https://updates.example.com/base", AddressRefusal::None},
    {"HTTPS://updates.example.com", AddressRefusal::None},
    {"https://10.0.0.1:8443", AddressRefusal::None},
    {"http://127.0.0.1:8080", AddressRefusal::None},
    {"http://127.0.0.2", AddressRefusal::None},
    {"http://[::1]:1", AddressRefusal::None},
    {"http://localhost:1", AddressRefusal::None},
    {"http://LocalHost", AddressRefusal::None},
    {"http://updates.example.com", AddressRefusal::PlainHttpNotLoopback},
    {"http://10.0.0.1", AddressRefusal::PlainHttpNotLoopback},
    {"http://localhost.example.com", AddressRefusal::PlainHttpNotLoopback},
    {"http://127.0.0.1.example.com", AddressRefusal::PlainHttpNotLoopback},
    {"http://[::ffff:10.0.0.1]", AddressRefusal::PlainHttpNotLoopback},
    {"ftp://updates.example.com", AddressRefusal::NotHttps},
    {"ws://127.0.0.1:1", AddressRefusal::NotHttps},
    {"", AddressRefusal::Missing},
    {"updates.example.com", AddressRefusal::NoHost},
    {"https://", AddressRefusal::NoHost},
    {"file:///tmp/update.exe", AddressRefusal::NoHost},
    {"https://up dates.example.com", AddressRefusal::NoHost},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(checkFetchAddress(QString::fromLatin1(row.address)), row.refusal);
  }
}

// The caller's failure line is all a user sees: every refusal says which one it is, of the address
// as the caller calls it, and no two read alike.
TEST(AddressCheck, EachRefusalHasATextOfItsOwnNamingTheAddress)
{
  const QString noun = QStringLiteral("download address");
  EXPECT_TRUE(addressRefusalText(AddressRefusal::None, noun).isEmpty());
  const AddressRefusal refusals[] = {AddressRefusal::Missing, AddressRefusal::NoHost,
                                     AddressRefusal::PlainHttpNotLoopback, AddressRefusal::NotHttps};
  QStringList texts;
  for (const AddressRefusal refusal : refusals)
  {
    const QString text = addressRefusalText(refusal, noun);
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(text.contains(noun));
    EXPECT_FALSE(texts.contains(text));
    texts << text;
  }
  // And each text goes with the address that earns it.
  EXPECT_TRUE(addressRefusalText(checkFetchAddress(QStringLiteral("http://updates.example.com")), noun)
                .contains(QLatin1String("loopback")));
  EXPECT_TRUE(addressRefusalText(checkFetchAddress(QStringLiteral("ftp://updates.example.com")), noun)
                .contains(QLatin1String("https")));
}

TEST(AddressCheck, InternalHostsAtTheEdgesOfTheirRanges)
{
  struct Row
  {
    const char* url;
    bool internal;
  };
  const Row rows[] = {
    {"https://localhost", true},
    {"https://LocalHost:8443", true},
    {"https://localhost.example.com", false},
    // Names that always mean this machine, with or without the final dot; nothing is looked up.
    {"https://localhost.", true},
    {"https://foo.localhost", true},
    {"https://a.b.LOCALHOST.", true},
    {"https://ip6-localhost", true},
    {"https://IP6-Loopback.", true},
    {"https://notlocalhost", false},
    {"https://localhost.test", false},
    {"https://127.0.0.1.", true},
    {"https://10.0.0.1.example.com.", false},
    {"https://127.255.255.255", true},
    {"https://128.0.0.1", false},
    {"https://0.0.0.0", true},
    {"https://1.0.0.0", false},
    {"https://9.255.255.255", false},
    {"https://10.0.0.0", true},
    {"https://10.255.255.255", true},
    {"https://11.0.0.0", false},
    {"https://172.15.255.255", false},
    {"https://172.16.0.0", true},
    {"https://172.31.255.255", true},
    {"https://172.32.0.0", false},
    {"https://192.167.255.255", false},
    {"https://192.168.0.0", true},
    {"https://192.169.0.0", false},
    {"https://169.253.255.255", false},
    {"https://169.254.169.254", true},
    {"https://169.255.0.0", false},
    {"https://10.0.0.1.example.com", false},
    // Forms the URL turns into a dotted address before anyone connects.
    {"https://2130706433", true},
    {"https://0xa9.0xfe.0xa9.0xfe", true},
    {"https://10.1", true},
    {"https://[::1]", true},
    {"https://[::]", true},
    {"https://[::2]", false},
    {"https://[::ffff:192.168.1.1]", true},
    {"https://[::ffff:8.8.8.8]", false},
    {"https://[fc00::1]", true},
    {"https://[fdff:ffff::1]", true},
    {"https://[fe00::1]", false},
    {"https://[fe80::1]", true},
    {"https://[febf:ffff::1]", true},
    {"https://[fec0::1]", false},
    {"https://[2001:db8::1]", false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.url);
    const QUrl url(QString::fromLatin1(row.url), QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(isInternalHost(url.host()), row.internal);
  }
}

namespace
{
// What the test lookups answer, and the names they were asked for (each on its lookup's thread,
// read once that lookup has answered).
const QMap<QByteArray, QList<QHostAddress>> kResolved = {
  {"public.test", {QHostAddress("192.0.2.1"), QHostAddress("2001:db8::1")}},
  {"loop.test", {QHostAddress("127.0.0.7")}},
  {"v6loop.test", {QHostAddress("::1")}},
  {"private.test", {QHostAddress("10.0.0.5")}},
  {"mapped.test", {QHostAddress("::ffff:127.0.0.1")}},
  // Only the last of its addresses is internal.
  {"mixed.test", {QHostAddress("192.0.2.1"), QHostAddress("198.51.100.1"), QHostAddress("10.0.0.5")}},
  {"xn--bcher-kva.test", {QHostAddress("192.168.1.1")}},
  {"nowhere.test", {}},
};
std::mutex askedMutex;
QList<QByteArray> asked;

QList<QHostAddress> tableLookup(const QByteArray& name)
{
  const std::lock_guard<std::mutex> lock(askedMutex);
  asked << name;
  return kResolved.value(name);
}

QList<QByteArray> takeAsked()
{
  const std::lock_guard<std::mutex> lock(askedMutex);
  return std::exchange(asked, {});
}

// A resolver that never answers "slow.test" until released, and answers anything else at once.
std::mutex heldMutex;
std::condition_variable heldChanged;
bool released = false;  // guarded by heldMutex
int holding = 0;        // lookups waiting for the release; guarded by heldMutex

QList<QHostAddress> holdingLookup(const QByteArray& name)
{
  if (name == "slow.test")
  {
    std::unique_lock<std::mutex> lock(heldMutex);
    ++holding;
    heldChanged.wait(lock, [] { return released; });
    --holding;
    heldChanged.notify_all();
  }
  return {QHostAddress("192.0.2.1")};
}

// Lets every held lookup answer and waits until they have (a hang check, never a verdict).
bool releaseHeldLookups()
{
  std::unique_lock<std::mutex> lock(heldMutex);
  released = true;
  heldChanged.notify_all();
  return heldChanged.wait_for(lock, std::chrono::seconds(60), [] { return holding == 0; });
}
}  // namespace

TEST(AddressCheck, HostReachJudgesEveryAddressANameResolvesTo)
{
  const HostLookup system = setHostLookup(&tableLookup);
  const auto restore = qScopeGuard([system] { setHostLookup(system); });
  takeAsked();
  struct Row
  {
    const char* url;
    HostReach reach;
    const char* looksUp;  // the name the resolver is asked for; empty: none
  };
  const Row rows[] = {
    {"https://public.test", HostReach::External, "public.test"},
    {"https://loop.test", HostReach::Internal, "loop.test"},
    {"https://v6loop.test", HostReach::Internal, "v6loop.test"},
    {"https://private.test", HostReach::Internal, "private.test"},
    {"https://mapped.test", HostReach::Internal, "mapped.test"},
    {"https://mixed.test", HostReach::Internal, "mixed.test"},
    {"https://B\u00fccher.test", HostReach::Internal, "xn--bcher-kva.test"},
    {"https://nowhere.test", HostReach::NoAddress, "nowhere.test"},
    {"https://unknown.test", HostReach::NoAddress, "unknown.test"},
    // Literals and names that always mean this machine are judged as they stand.
    {"https://192.0.2.1", HostReach::External, ""},
    {"https://[2001:db8::1]", HostReach::External, ""},
    {"https://127.0.0.7", HostReach::Internal, ""},
    {"https://10.0.0.5.", HostReach::Internal, ""},
    {"https://foo.localhost.", HostReach::Internal, ""},
    {"https://ip6-localhost", HostReach::Internal, ""},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.url);
    const QUrl url(QString::fromUtf8(row.url), QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(hostReach(url.host()), row.reach);
    EXPECT_EQ(takeAsked(), *row.looksUp ? QList<QByteArray>{row.looksUp} : QList<QByteArray>());
  }
}

// A resolver that does not answer costs the caller its limit and no more, and the lookups left
// running past it are capped: with that many still running, no name is looked up at all.
TEST(AddressCheck, HostLookupsThatDoNotAnswerEndAtTheLimitAndAreCapped)
{
  {
    const std::lock_guard<std::mutex> lock(heldMutex);
    released = false;
  }
  const HostLookup system = setHostLookup(&holdingLookup);
  const auto restore = qScopeGuard([system] {
    releaseHeldLookups();
    setHostLookup(system);
  });
  EXPECT_EQ(hostReach(QStringLiteral("quick.test")), HostReach::External);
  EXPECT_EQ(hostReach(QStringLiteral("slow.test"), std::chrono::milliseconds(50)), HostReach::NoAnswer);
  for (int i = 1; i < kMaxRunningHostLookups; ++i)
    EXPECT_EQ(hostReach(QStringLiteral("slow.test"), std::chrono::milliseconds(1)), HostReach::NoAnswer);
  // This lookup would answer at once, but is not started.
  EXPECT_EQ(hostReach(QStringLiteral("quick.test")), HostReach::NoAnswer);

  // Once the held lookups have ended, names are looked up again; each one leaves the count just
  // after its answer, so the first tries may still find them counted (a hang check bounds them).
  ASSERT_TRUE(releaseHeldLookups());
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  HostReach reach = hostReach(QStringLiteral("quick.test"));
  while (reach == HostReach::NoAnswer && std::chrono::steady_clock::now() < giveUp)
  {
    std::this_thread::yield();
    reach = hostReach(QStringLiteral("quick.test"));
  }
  EXPECT_EQ(reach, HostReach::External);
}
