// Token masking: the run after a marker, and the markers that every written line is scrubbed for.
#include "unit/TestLog.h"

#include <DorvMediaServer/TikoSettings.h>

#include <gtest/gtest.h>

#include <QString>

#include <thread>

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

// The access token and the client id the page set are masked by value wherever a line holds them,
// also cut from their names (as libmpv logs a header option's value), encoded, across the cap of
// a long line, and in lines of another thread right after they change.
TEST(LogScrubbing, TheCurrentTokenAndClientIdByValue)
{
  const std::string token = "Tk7+9f3c/2a1e5b4d8c6f";  // 21 bytes
  const std::string encodedToken = "Tk7%2B9f3c%2F2a1e5b4d8c6f";
  const std::string client = "cl-0a1b2c3d4e5f";  // 15 bytes
  TikoSettings::SetToken(token);
  TikoSettings::SetClientID(client);
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"[cplayer] Set property: http-header-fields -> '" + token + "'",
     "[cplayer] Set property: http-header-fields -> '" + xs(21) + "'"},
    {"[ffmpeg] header value " + token + " and again " + token,
     "[ffmpeg] header value " + xs(21) + " and again " + xs(21)},
    {"GET /a?t=" + encodedToken + "&c=" + client + "&x=1", "GET /a?t=" + xs(25) + "&c=" + xs(15) + "&x=1"},
    {"client" + client + "suffix", "client" + xs(15) + "suffix"},
    // Encoders differ in the case of an escape's digits; the value's own letters keep theirs.
    {"GET /b?t=Tk7%2b9f3c%2f2a1e5b4d8c6f&x=1", "GET /b?t=" + xs(25) + "&x=1"},
    {"GET /c?t=Tk7%2B9f3c%2f2a1e5b4d8c6f", "GET /c?t=" + xs(25)},
    {"GET /d?t=TK7%2b9f3c%2f2a1e5b4d8c6f", "GET /d?t=TK7%2b9f3c%2f2a1e5b4d8c6f"},
  };

  TestLog log;
  for (const auto& c : cases)
    logInfo("%s", c.first);
  // A token across the 16 KiB cap leaves no head of itself before the cut.
  logInfo("%s", std::string(16 * 1024 - 5, 'a') + token);
  const std::string changed = "Nw0-5e6f7a8b9c0d1e2f";
  TikoSettings::SetToken(changed);
  std::thread([&] { logInfo("[Worker] uses %s", changed); }).join();
  // Values too short to mask by value would turn ordinary words into x.
  TikoSettings::SetClientID("abc");
  logInfo("[Test] abc stays");
  TikoSettings::SetToken("");
  TikoSettings::SetClientID("");

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), cases.size() + 3);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(lines[i].text, cases[i].second);
  const std::string& cutLine = lines[cases.size()].text;
  EXPECT_EQ(cutLine.find("Tk7"), std::string::npos);
  EXPECT_NE(cutLine.find("aaxxxxx [16 more bytes cut]"), std::string::npos) << cutLine.substr(cutLine.size() - 40);
  EXPECT_EQ(lines[cases.size() + 1].text, "[Worker] uses " + xs(20));
  EXPECT_EQ(lines[cases.size() + 2].text, "[Test] abc stays");
}

// A value cut by a line break inside a message (an address holding CR or LF, logged as it came)
// is masked on both sides of the break; the break itself is written escaped, on the same line.
TEST(LogScrubbing, TheTokenCutByALineBreakIsMaskedOnBothSides)
{
  const std::string token = "Tk7+9f3c/2a1e5b4d8c6f";  // 21 bytes
  TikoSettings::SetToken(token);
  TestLog log;
  logInfo("%s", "Loading http://s/a?t=Tk7+9f3c/2a\r\n1e5b4d8c6f&x into MPV.");
  logInfo("%s", "[ffmpeg] GET /b?t=Tk7%2B9f3c\n%2f2a1e5b4d8c6f done");
  logInfo("%s", "[Test] Tk7+9f3c/2a and 1e5b4d8c6f apart");
  TikoSettings::SetToken("");

  std::vector<std::string> texts;
  for (const auto& line : log.linesAfterBanner())
    texts.push_back(line.text);
  const std::vector<std::string> expected = {"Loading http://s/a?t=" + xs(11) + "\\r\\n" + xs(10) + "&x into MPV.",
                                             "[ffmpeg] GET /b?t=" + xs(10) + "\\n" + xs(15) + " done",
                                             "[Test] Tk7+9f3c/2a and 1e5b4d8c6f apart"};
  EXPECT_EQ(texts, expected);
}

// The shapes a secret takes in the program's lines: every one of them is masked, the text keeps
// its length, and words that merely contain "token" stay as they are.
TEST(LogScrubbing, SecretShapes)
{
  const std::string secret = "S3cr3tT0k3nValue_0123456789";
  struct Shape
  {
    const char* name;
    std::string text;
    std::string expected;  // empty: only check that no part of the secret is left
  };
  const std::vector<Shape> shapes = {
    {"upper-case header", "X-DORV-TOKEN: " + secret, "X-DORV-TOKEN: " + xs(27)},
    {"lower-case header", "x-dorv-token: " + secret, "x-dorv-token: " + xs(27)},
    {"mixed case query", "/a?X-Dorv-token=" + secret + "&b", "/a?X-Dorv-token=" + xs(27) + "&b"},
    {"%3d in lower case", "u=%2Fa%3FX-Dorv-Token%3d" + secret, "u=%2Fa%3FX-Dorv-Token%3d" + xs(27)},
    {"hyphens encoded", "X%2DDorv%2DToken%3D" + secret, "X%2DDorv%2DToken%3D" + xs(27)},
    {"whole name encoded", "%58%2D%44%6F%72%76%2D%54%6F%6B%65%6E%3D" + secret, ""},
    {"encoded twice", "u=%252Fa%253FX-Dorv-Token%253D" + secret, "u=%252Fa%253FX-Dorv-Token%253D" + xs(27)},
    {"blanks around =", "token = " + secret, "token = " + xs(27)},
    {"blanks around :", "{\"token\" : \"" + secret + "\"}", "{\"token\" : \"" + xs(27) + "\"}"},
    {"escaped JSON", "{\\\"X-Dorv-Token\\\":\\\"" + secret + "\\\"}", "{\\\"X-Dorv-Token\\\":\\\"" + xs(27) + "\\\"}"},
    {"single quotes", "{'authenticationToken': '" + secret + "'}", "{'authenticationToken': '" + xs(27) + "'}"},
    {"Qt map dump", "QMap((\"X-Dorv-Token\", QVariant(QString, \"" + secret + "\")))",
     "QMap((\"X-Dorv-Token\", QVariant(QString, \"" + xs(27) + "\")))"},
    {"Qt pair dump", "QPair(\"auth_token\",\"" + secret + "\")", "QPair(\"auth_token\",\"" + xs(27) + "\")"},
    {"Qt JSON dump", "QJsonObject({\"authenticationToken\":\"" + secret + "\"})", ""},
    {"cut by a line break", "token=S3cr3tT0k3nValue_0123456789\nS3cr3tSecondHalfOfIt rest",
     "token=" + xs(27) + "\n" + xs(20) + " rest"},
    {"user and password in a URL", "GET https://alice:" + secret + "@media.example/x",
     "GET https://xxxxx:" + xs(27) + "@media.example/x"},
    {"no separator", "tokens=5, tokenizer=abc, Token expired", "tokens=5, tokenizer=abc, Token expired"},
    {"URL without credentials", "GET https://media.example/a@b", "GET https://media.example/a@b"},
  };
  for (const Shape& shape : shapes)
  {
    SCOPED_TRACE(shape.name);
    std::string text = shape.text;
    maskSecrets(text);
    EXPECT_EQ(text.size(), shape.text.size());
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("0123456789"), std::string::npos) << text;
    if (!shape.expected.empty())
    {
      EXPECT_EQ(text, shape.expected);
    }
  }
}

// Qt's own messages are masked from the first one, also on stderr before the log is started;
// the web channel's complaint about an argument never quotes the argument.
TEST(LogScrubbing, QtMessagesBeforeInitializeAndWebChannelArguments)
{
  const QString secret = QStringLiteral("S3cr3tT0k3nValue_0123456789");
  Logger::instance();
  testing::internal::CaptureStderr();
  qWarning("GET /a?X-Dorv-Token=%s", qPrintable(secret));
  logInfo("[Test] direct ?token=%s", secret);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("GET /a?X-Dorv-Token=" + xs(27)), std::string::npos) << err;
  EXPECT_NE(err.find("[Test] direct ?token=" + xs(27)), std::string::npos) << err;
  EXPECT_EQ(err.find("S3cr3t"), std::string::npos) << err;

  TestLog log;
  const QMessageLogContext none;
  Logger::handleQtMessage(QtWarningMsg, none,
                          QStringLiteral("Could not convert argument QJsonValue(array, QJsonArray([\"%1\"])) to target "
                                         "type QString .")
                            .arg(secret));
  Logger::handleQtMessage(QtWarningMsg, none, QStringLiteral("Could not convert argument %1").arg(secret));
  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Could not convert argument (value not logged) to target type QString .");
  EXPECT_EQ(lines[1].text, "Could not convert argument (value not logged)");
}

// One line holds at most 16 KiB of its message, never cut inside a character.
TEST(LogLineCap, LongMessagesAreCutWithANote)
{
  TestLog log;
  const std::string huge(10 * 1024 * 1024, 'v');
  logInfo("[Test] %s", huge);
  // "[Test] " is 7 bytes, then "é" (2 bytes) would straddle the 16384th byte.
  logInfo("[Test] %s%s%s", std::string(16384 - 7 - 1, 'a'), "\xC3\xA9", std::string(10, 'b'));
  logInfo("[Test] %s", std::string(16384 - 7, 'c'));

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "[Test] " + std::string(16384 - 7, 'v') + " [" + std::to_string(huge.size() + 7 - 16384) +
                             " more bytes cut]");
  EXPECT_EQ(lines[1].text, "[Test] " + std::string(16384 - 8, 'a') + " [12 more bytes cut]");
  EXPECT_EQ(lines[2].text, "[Test] " + std::string(16384 - 7, 'c'));
}
