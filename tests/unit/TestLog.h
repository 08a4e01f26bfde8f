#pragma once
// The unit tests' one log reader: the program's log written into a private temporary folder and
// read back line by line.
//
// Two ways to open it, one at a time per process (the Logger is process-wide):
// - TestLog::instance(): the binary's shared log, opened on first use at level VeryVerbose and
//   never closed. Qt's own messages (QML errors among them) reach it through the logger's message
//   handler. lines() answers what was logged since the previous call; tail() marks a place to
//   read from.
// - TestLog log;  a log of its own for the life of the object, started as the program starts it
//   (the library's level, the three banner lines first) and shut down when the object goes. For
//   tests of the log itself: banner, levels, the file's layout.
//
// The Error guard: a test file switches it on for every test of its binary with
//     DORV_GUARD_ERROR_LINES();
// at namespace scope. From then on each test fails when an Error line that it did not expect is
// written to the shared log while it runs (lines a thread writes after the test has ended count
// for the next test). A test declares an Error it expects, before or after causing it, with
//     TestLog::expectError("[Display] Could not switch");
// which allows every Error line of that test containing the text.
//
// Every log lies in the binary's one log folder, which DORV_LOG_DIR names from before main on
// (ProcessEnvironment.h): opening a log empties it, and nothing here writes the environment.
//
// Threads: open, read and declare on the test's main thread; lines logged from other threads
// land in the same file.

#include "core/Log.h"
#include "unit/ProcessEnvironment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

// Named before main, so that every log of the binary is written there.
inline const EnvironmentFolder testLogFolder("DORV_LOG_DIR");

class TestLog
{
public:
  // One written line, split into its parts. text holds the context entries and the message; a
  // line without the writer's layout has an empty level and the raw text.
  struct Line
  {
    std::string level;
    long threadId = 0;
    std::string text;
  };

  // A read position in a log file: text() is what was written after it.
  class Tail
  {
  public:
    QString text() const
    {
      QFile file(m_path);
      if (!file.open(QIODevice::ReadOnly))
        return QString();
      file.seek(m_offset);
      return QString::fromUtf8(file.readAll());
    }

  private:
    friend class TestLog;
    Tail(QString path, qint64 offset) : m_path(std::move(path)), m_offset(offset) {}
    QString m_path;
    qint64 m_offset;
  };

  explicit TestLog(std::string name = "Dorv Taldo") : m_name(std::move(name))
  {
    if (openLog())
      ADD_FAILURE() << "TestLog: another test log is still open; open one at a time";
    openLog() = this;
    folder().reset();
    Logger::instance().initialize(m_name);
  }

  ~TestLog()
  {
    Logger::instance().shutdown();
    if (openLog() == this)
      openLog() = nullptr;
  }

  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;

  static TestLog& instance()
  {
    static TestLog* log = [] {
      auto* shared = new TestLog("unit-test");
      Logger::instance().setLogLevel(LogLevel::VeryVerbose);
      shared->lines();  // past the banner
      return shared;
    }();
    return *log;
  }

  // The folder DORV_LOG_DIR names. A test that points the variable elsewhere points it back here
  // before the next log opens.
  static const EnvironmentFolder& folder() { return testLogFolder; }

  std::string dir() const { return folder().path().toStdString(); }
  std::string path() const { return dir() + "/" + m_name + ".log"; }

  // Every line of the file, as written and split.
  std::vector<Line> all() const
  {
    // Only the short head goes through the expression: the standard library's matcher recurses once
    // per character, and a 16 KiB message would run it out of stack.
    static const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(.{5})\] \[(\d+)\] )");
    constexpr std::size_t longestHead = 64;
    std::vector<Line> out;
    std::ifstream in(path());
    for (std::string raw; std::getline(in, raw);)
    {
      const std::string start = raw.substr(0, longestHead);
      std::smatch m;
      if (std::regex_search(start, m, head))
        out.push_back({trimmed(m[1].str()), std::stol(m[2].str()), raw.substr(m.length(0))});
      else
        out.push_back({std::string(), 0, raw});
    }
    return out;
  }

  // The lines after the start banner (the first three lines of a fresh file).
  std::vector<Line> linesAfterBanner() const
  {
    std::vector<Line> lines = all();
    return std::vector<Line>(lines.size() > 3 ? lines.begin() + 3 : lines.end(), lines.end());
  }

  // How many lines of the file contain the text.
  int count(const std::string& text) const
  {
    int n = 0;
    std::ifstream in(path());
    for (std::string raw; std::getline(in, raw);)
      n += raw.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  Tail tail() const { return Tail(QString::fromStdString(path()), QFile(QString::fromStdString(path())).size()); }

  // The raw lines written since the previous call.
  QStringList lines()
  {
    QFile file(QString::fromStdString(path()));
    if (!file.open(QIODevice::ReadOnly))
      return {};
    file.seek(m_offset);
    const QByteArray data = file.readAll();
    m_offset += data.size();
    return QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Whether any line since the previous call contains the text.
  bool contains(const QString& text) { return !lines().filter(text).isEmpty(); }

  // Waits until a line holding one of the texts arrives; keeps every line read meanwhile for
  // seen().
  bool waitForLine(const QStringList& texts, int timeoutMs = 30000)
  {
    return QTest::qWaitFor(
      [&] {
        m_seen << lines();
        for (const QString& text : texts)
          if (!m_seen.filter(text).isEmpty())
            return true;
        return false;
      },
      timeoutMs);
  }
  bool seen(const QString& text)
  {
    m_seen << lines();
    return !m_seen.filter(text).isEmpty();
  }
  void forget()
  {
    lines();
    m_seen.clear();
  }

  // Switches the Error guard on for the binary (see the top of this file). Answers true, so that
  // it can initialise a namespace-scope constant.
  static bool guardErrorLines()
  {
    static const bool installed = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new ErrorLineGuard);
      return true;
    }();
    return installed;
  }

  // Allows, for the running test, Error lines that contain the text.
  static void expectError(const std::string& text) { expectedErrors().push_back(text); }

private:
  // Checks the shared log's new lines at the end of each test. Listeners' end events run in
  // reverse order, so the failure is reported before the printer closes the test.
  class ErrorLineGuard : public ::testing::EmptyTestEventListener
  {
    void OnTestStart(const ::testing::TestInfo&) override
    {
      expectedErrors().clear();
      m_start = QFile(QString::fromStdString(instance().path())).size();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
      std::ifstream in(instance().path());
      in.seekg(m_start);
      for (std::string raw; std::getline(in, raw);)
      {
        // The level stands right after the 23 characters of the time.
        if (raw.size() < 31 || raw.compare(24, 7, "[ERROR]") != 0)
          continue;
        bool expected = false;
        for (const std::string& text : expectedErrors())
          expected = expected || raw.find(text) != std::string::npos;
        if (!expected)
          ADD_FAILURE() << "Unexpected Error line in the log: " << raw;
      }
      expectedErrors().clear();
    }

    qint64 m_start = 0;
  };

  static std::vector<std::string>& expectedErrors()
  {
    static std::vector<std::string> texts;
    return texts;
  }

  static TestLog*& openLog()
  {
    static TestLog* open = nullptr;
    return open;
  }

  static std::string trimmed(std::string s)
  {
    while (!s.empty() && s.back() == ' ')
      s.pop_back();
    return s;
  }

  std::string m_name;
  qint64 m_offset = 0;
  QStringList m_seen;
};

// Switches the Error guard on for every test of this binary (see the top of this file).
#define DORV_GUARD_ERROR_LINES() [[maybe_unused]] static const bool dorvErrorLinesGuarded = TestLog::guardErrorLines()
