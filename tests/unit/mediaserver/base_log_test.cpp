// The log writer: file per name, line layout, rotation, many writers, stderr outside a session.
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace
{
std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(BaseLog, WritesEachLineAtOnceWithTimeLevelThreadAndMessage)
{
  TestLog log;
  logWarning("[Test] disk %s is %d%% full", std::string("sda"), 93);

  // No shutdown yet: the line must already be on disk.
  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "WARN");
  EXPECT_GT(lines[0].threadId, 0);
  EXPECT_EQ(lines[0].text, "[Test] disk sda is 93% full");
}

TEST(BaseLog, ControlCharactersOfAMessageAreWrittenEscapedOnItsOwnLine)
{
  using namespace std::string_literals;
  struct Row
  {
    const char* name;
    std::string message;
    std::string written;
  };
  const Row rows[] = {
    {"line feed, carriage return and NUL", "a\nb\rc\0d"s, "a\\nb\\rc\\x00d"},
    {"a line of its own after a break", "x\n2026-01-01 00:00:00.000 [ERROR] [1] forged",
     "x\\n2026-01-01 00:00:00.000 [ERROR] [1] forged"},
    {"terminal escape and delete", "\x1b[2Kgone\x7f", "\\x1b[2Kgone\\x7f"},
    {"ordinary text as it is", "tab\tand back\\slash, \xc3\xbcml\xc3\xa4ut",
     "tab\tand back\\slash, \xc3\xbcml\xc3\xa4ut"},
  };
  TestLog log;
  for (const Row& row : rows)
    logWarning("[Test] %s", row.message);
  logWarning("[Test] %s and %s", QStringLiteral("q\r\n") + QChar(0), QStringList{QStringLiteral("l\nm")});

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i)
  {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(lines[i].level, "WARN");
    EXPECT_EQ(lines[i].text, "[Test] " + rows[i].written);
  }
  EXPECT_EQ(lines.back().text, "[Test] q\\r\\n\\x00 and [\"l\\nm\"]");
}

TEST(BaseLog, LevelThresholdAndUnknownLevels)
{
  TestLog log;
  logVerbose("[Test] too chatty");  // above the Debug threshold set at start
  logDebug("[Test] debug");
  logAt(Logger::instance(), LogLevel(-1), "[Test] minus one");
  logAt(Logger::instance(), LogLevel(42), "[Test] forty-two");
  logAt(Logger::instance(), LogLevel(1000000), "[Test] huge");

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "DEBUG");
  EXPECT_EQ(lines[1].level, "-1");
  EXPECT_EQ(lines[1].text, "[Test] minus one");
}

TEST(BaseLog, ManyThreadsWriteWholeLinesWithNoneLost)
{
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  const std::string payload(600, 'p');  // longer than one small write, to catch torn lines
  {
    TestLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, &payload] {
        for (int i = 0; i < kLines; ++i)
          logInfo("[Test] thread %d line %d %s end", t, i, payload);
      });
    for (auto& thread : threads)
      thread.join();

    const std::regex whole(R"(\[Test\] thread (\d+) line (\d+) p{600} end)");
    std::map<int, int> next;  // per thread, the line number expected next
    int matched = 0;
    for (const auto& line : log.linesAfterBanner())
    {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line.text, m, whole)) << "torn line: " << line.text.substr(0, 80);
      const int t = std::stoi(m[1]);
      const int i = std::stoi(m[2]);
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
      next[t] = i + 1;
      ++matched;
    }
    EXPECT_EQ(matched, kThreads * kLines);
  }
}

TEST(BaseLog, RotationAtStartKeepsFiveOldFiles)
{
  // A log folder of its own, named before the process starts.
  if (childRow().isEmpty())
  {
    QTemporaryDir dir;
    EXPECT_TRUE(runInChild(QStringLiteral("rotation"), {{"DORV_LOG_DIR", QFile::encodeName(dir.path())}}));
    return;
  }
  const QString folder = TestLog::folder().path();
  const std::string base = folder.toStdString() + "/rot";
  for (int run = 1; run <= 8; ++run)
  {
    Logger::instance().initialize("rot");
    logInfo("[Test] run %d", run);
    Logger::instance().shutdown();
  }

  EXPECT_NE(readFile(base + ".log").find("[Test] run 8"), std::string::npos);
  for (int n = 1; n <= 5; ++n)
  {
    const std::string content = readFile(base + "." + std::to_string(n) + ".log");
    EXPECT_NE(content.find("[Test] run " + std::to_string(8 - n)), std::string::npos) << "file " << n;
    EXPECT_EQ(content.find("[Test] run " + std::to_string(9 - n)), std::string::npos) << "file " << n;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(base + ".6.log")));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 6);
}

TEST(BaseLog, LinesGoToStderrBeforeInitializeAndAfterShutdown)
{
  testing::internal::CaptureStderr();
  logInfo("[Test] before the file");
  std::string path;
  {
    TestLog log;
    path = log.path();
    logInfo("[Test] into the file");
    EXPECT_EQ(log.count("[Test] into the file"), 1);
    EXPECT_EQ(log.count("[Test] before the file"), 0);
  }
  logInfo("[Test] after the file");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Test] before the file"), std::string::npos);
  EXPECT_NE(err.find("[Test] after the file"), std::string::npos);
  EXPECT_EQ(err.find("[Test] into the file"), std::string::npos);
}

TEST(BaseLog, UnwritableLogFolderFallsBackToStderr)
{
  // A plain file where the log folder should be: the folder cannot be made. The folder is named
  // before the process starts.
  if (childRow().isEmpty())
  {
    QTemporaryDir dir;
    const QString blocker = dir.path() + "/not-a-folder";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(runInChild(QStringLiteral("blocked"), {{"DORV_LOG_DIR", QFile::encodeName(blocker + "/logs")}}));
    return;
  }
  testing::internal::CaptureStderr();
  Logger::instance().initialize("blocked");
  logInfo("[Test] still written");
  Logger::instance().shutdown();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("Cannot open the log file"), std::string::npos);
  EXPECT_NE(err.find("[Test] still written"), std::string::npos);
}
