// Token masking: the run after a marker, and the markers that every written line is scrubbed for.
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QString>

namespace
{
struct MaskCase
{
  const char* name;
  std::string text;
  std::string marker;
  int count;
  std::string expected;
};

std::string xs(size_t n)
{
  return std::string(n, 'x');
}

// "é" is two bytes in UTF-8.
const std::string e2 = "\xC3\xA9";
}  // namespace

TEST(MaskAfterMarker, Table)
{
  const std::vector<MaskCase> cases = {
    {"short token to the end", "GET /x?X-Dorv-Token=abc", "X-Dorv-Token=", 20, "GET /x?X-Dorv-Token=xxx"},
    {"marker at the very end", "GET /a?X-Dorv-Token=", "X-Dorv-Token=", 20, "GET /a?X-Dorv-Token="},
    {"short token masks 20 past its end", "auth_token=12345678&next=value&more", "auth_token=", 20,
     "auth_token=" + xs(20) + "more"},
    {"long token masked whole", "token=" + std::string(32, 'k') + "&a=1", "token=", 20, "token=" + xs(32) + "&a=1"},
    {"quote kept, then 25 masked", "token='" + std::string(25, 'k') + "' rest", "token=", 20,
     "token='" + xs(25) + "' rest"},
    {"blanks and quote after the marker kept", "\"X-Dorv-Token\": \"" + std::string(30, 'k') + "\",\"a\":1",
     "\"X-Dorv-Token\":", 20, "\"X-Dorv-Token\": \"" + xs(30) + "\",\"a\":1"},
    {"each delimiter ends a long token", "token=" + std::string(21, 'k') + ";" + std::string(21, 'k'), "token=", 20,
     "token=" + xs(21) + ";" + std::string(21, 'k')},
    {"two occurrences", "a?token=" + std::string(24, '1') + "&b&token=" + std::string(24, '2') + "&c", "token=", 20,
     "a?token=" + xs(24) + "&b&token=" + xs(24) + "&c"},
    {"case-sensitive", "Token=" + std::string(10, 'k'), "token=", 20, "Token=" + std::string(10, 'k')},
    // "abc de " is 7 bytes, so the 20th byte is the first half of the seventh "é".
    {"never cuts a character", "token=abc de " + e2 + e2 + e2 + e2 + e2 + e2 + e2 + e2, "token=", 20,
     "token=" + xs(21) + e2},
    {"count 0 still masks the token", "token=abc&d", "token=", 0, "token=xxx&d"},
  };
  for (const auto& c : cases)
  {
    std::string text = c.text;
    maskAfterMarker(text, c.marker, c.count);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(text.size(), c.text.size()) << c.name;
    EXPECT_TRUE(QString::fromUtf8(text.data(), int(text.size())).toUtf8().toStdString() == text) << c.name;
  }
}

// Every line written to the file is scrubbed, whatever form the secret takes.
TEST(LogScrubbing, EveryMarkerFormInWrittenLines)
{
  const std::string secret = "S3cr3tT0k3nValue_0123456789";  // 27 characters
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"GET /a?X-Dorv-Token=" + secret + "&x=1", "GET /a?X-Dorv-Token=" + xs(27) + "&x=1"},
    {"url=%2Fa%3FX-Dorv-Token%3D" + secret + " done", "url=%2Fa%3FX-Dorv-Token%3D" + xs(27) + " done"},
    {"/b?auth_token=" + secret, "/b?auth_token=" + xs(27)},
    {"{authenticationToken=\"" + secret + "\"}", "{authenticationToken=\"" + xs(27) + "\"}"},
    {"/c?token=" + secret + "&z", "/c?token=" + xs(27) + "&z"},
    {"{\"X-Dorv-Token\":\"" + secret + "\",\"a\":1}", "{\"X-Dorv-Token\":\"" + xs(27) + "\",\"a\":1}"},
    {"X-Dorv-Token: " + secret, "X-Dorv-Token: " + xs(27)},
    {"{\"authenticationToken\": \"" + secret + "\"}", "{\"authenticationToken\": \"" + xs(27) + "\"}"},
  };

  TestLog log;
  for (const auto& c : cases)
    logInfo("%s", c.first);
  // The format itself is scrubbed too.
  logInfo("[Test] raw ?token=abcdefghijklmnopqrstuvwxyz %d");

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
  {
    EXPECT_EQ(lines[i].text, cases[i].second);
    EXPECT_EQ(lines[i].text.find("S3cr3t"), std::string::npos);
  }
  EXPECT_EQ(lines.back().text.find("abcdefghij"), std::string::npos) << lines.back().text;
}
