#include "core/AddressCheck.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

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

TEST(AddressCheck, RefusalTextNamesTheAddressAsItsCallerDoes)
{
  const QString noun = QStringLiteral("download address");
  EXPECT_TRUE(addressRefusalText(AddressRefusal::None, noun).isEmpty());
  EXPECT_EQ(addressRefusalText(AddressRefusal::Missing, noun), QStringLiteral("no download address configured"));
  EXPECT_EQ(addressRefusalText(AddressRefusal::NoHost, noun),
            QStringLiteral("download address is not a URL with a host"));
  EXPECT_EQ(addressRefusalText(AddressRefusal::PlainHttpNotLoopback, noun),
            QStringLiteral("plain http download address is not a loopback address"));
  EXPECT_EQ(addressRefusalText(AddressRefusal::NotHttps, noun), QStringLiteral("download address is not https"));
}
