#include "core/AddressCheck.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>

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
