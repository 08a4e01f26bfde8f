// The program as a process: the single-instance lock, the exit codes and what reaches the log.

#include <gmock/gmock.h>

#include "application_wait.h"
#include "program_process.h"
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ProgramProcess, SecondInstanceEndsAtOnceWithoutLogging)
{
  ASSERT_TRUE(QDir().mkpath(userData));
  QLockFile running(lockPath());
  running.setStaleLockTime(0);
  ASSERT_TRUE(running.tryLock(0));

  // It waits for the lock a tenth of a second; a start that waited for the lock to come free would
  // outlast runProgram's hang check.
  EXPECT_EQ(runProgram({}), 1);
  EXPECT_FALSE(QDir(logs).exists()) << "the log was started";
  EXPECT_EQ(output, "");
}

TEST_F(ProgramProcess, UserDataFolderThatCannotBeMadeEndsWithoutLogging)
{
  QFile blocker(root.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  userData = blocker.fileName() + QStringLiteral("/userdata");

  EXPECT_EQ(runProgram({}), 1);
  EXPECT_FALSE(QDir(logs).exists());
  EXPECT_EQ(output, "");
}

TEST_F(ProgramProcess, UnknownOptionEndsWithOne)
{
  EXPECT_EQ(runProgram({QStringLiteral("--no-such-option")}), 1);
  EXPECT_THAT(output, HasSubstr("no-such-option"));
}

TEST_F(ProgramProcess, LockLeftByAKilledInstanceIsTakenOver)
{
  const QString page = QUrl::fromLocalFile(sourcePath(QStringLiteral("tests/e2e/pages/console.html"))).toString();
  QProcess first;
  startProgram(first, {QStringLiteral("--url"), page});
  // Killed as soon as it holds the lock, long before it could end by itself.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(lockPath()).size() > 0; }, 120000));
  first.kill();
  ASSERT_TRUE(first.waitForFinished(10000));
  ASSERT_TRUE(QFileInfo::exists(lockPath())) << "the killed instance left its lock behind";
  QFile::remove(logs + QStringLiteral("/Dorv Taldo.log"));

  // The next start gets past the lock: it logs its start, then ends on the unknown option.
  EXPECT_EQ(runProgram({QStringLiteral("--no-such-option")}), 1);
  EXPECT_THAT(log(), HasSubstr("Happy Dorving!"));
}

TEST_F(ProgramProcess, FatalSetUpErrorIsLoggedOnceAfterTheApplicationEnds)
{
  // A QML module that cannot load makes the web view's component fail during start-up.
  extraEnvironment[QStringLiteral("QML2_IMPORT_PATH")] =
    sourcePath(QStringLiteral("tests/unit/app/fixtures/broken-qml"));
  EXPECT_EQ(runProgram({QStringLiteral("--url"), QStringLiteral("about:blank")}), 1);
  const std::string text = log();
  const size_t terminated = text.find("[Application] Terminated.");
  const size_t fatal = text.find("Fatal error: ");
  ASSERT_NE(terminated, std::string::npos) << text;
  ASSERT_NE(fatal, std::string::npos) << text;
  EXPECT_LT(terminated, fatal);
  EXPECT_THAT(text.substr(fatal), HasSubstr("dorvabsentplugin")) << "failed for another reason";
  EXPECT_EQ(text.find("Fatal error: ", fatal + 1), std::string::npos) << "logged twice";
  EXPECT_THAT(text.substr(fatal), Not(HasSubstr("\n2"))) << "the fatal line must be the last";
}

// The program on a page that stores a burst of items and maximizes the window, in software
// drawing (the offscreen platform has no OpenGL).
class BurstProcess : public ProgramProcess
{
protected:
  void launchBurst(QProcess& program, int count)
  {
    extraEnvironment[QStringLiteral("QT_QUICK_BACKEND")] = QStringLiteral("software");
    extraEnvironment[QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")] = QStringLiteral("--no-sandbox --disable-gpu");
    QUrl page = QUrl::fromLocalFile(sourcePath(QStringLiteral("tests/unit/app/fixtures/storage-burst.html")));
    page.setQuery(QStringLiteral("count=%1").arg(count));
    startProgram(program, {QStringLiteral("--url"), page.toString()});
  }

  // Returns once the page of the program over the current folder has reported its burst, with the
  // appearance save still pending; else fails, with the program killed and its log in the failure.
  void awaitBurst(QProcess& program, int count)
  {
    const std::string report = "burst stored: " + std::to_string(count);
    if (waitUntil([&] { return log().find(report) != std::string::npos; }, 120000))
      return;
    program.kill();
    program.waitForFinished();
    FAIL() << "the page did not report its burst\n" << log();
  }

  void startBurst(QProcess& program, int count)
  {
    ASSERT_NO_FATAL_FAILURE(launchBurst(program, count));
    ASSERT_NO_FATAL_FAILURE(awaitBurst(program, count));
  }
};

TEST_F(BurstProcess, SigtermEndsTheProgramAsClosingTheWindowDoesWithNothingPendingLost)
{
  constexpr int kItems = 20000;
  QProcess program;
  ASSERT_NO_FATAL_FAILURE(startBurst(program, kItems));
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(120000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[Application] SIGTERM received"));
  EXPECT_THAT(text, HasSubstr("[Application] Terminated."));

  QSettings stored(root.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
  int missing = 0;
  for (int i = 0; i < kItems; ++i)
    if (stored.value(QStringLiteral("web/item%1").arg(i)).toString() != QStringLiteral("value%1").arg(i))
      ++missing;
  EXPECT_EQ(missing, 0) << "of " << kItems << " items";
  EXPECT_EQ(stored.value(QStringLiteral("ui/visibility")).toInt(), int(QWindow::Maximized));
  EXPECT_EQ(stored.value(QStringLiteral("ui/windowStates")).toInt(), int(Qt::WindowMaximized));
}

// Ctrl+C, a closed terminal, SIGQUIT and a session's stop (SIGTERM and at once SIGHUP) end the
// program as SIGTERM does: once, with the pending window state written and "Terminated." logged.
TEST_F(BurstProcess, EveryEndingSignalEndsTheProgramOnceInOrder)
{
  struct Row
  {
    const char* name;
    std::vector<int> sent;
    std::vector<const char*> named;  // the signals the log may name: the kernel hands over the
                                     // lower number first when both are pending at once
  };
  const Row rows[] = {
    {"SIGINT", {SIGINT}, {"SIGINT"}},
    {"SIGHUP", {SIGHUP}, {"SIGHUP"}},
    {"SIGQUIT", {SIGQUIT}, {"SIGQUIT"}},
    {"session's stop", {SIGTERM, SIGHUP}, {"SIGTERM", "SIGHUP"}},
  };
  // The rows' programs run side by side, each over a folder of its own; each is sent its signals
  // as soon as its page has reported, with its appearance save still pending.
  constexpr size_t kRows = std::extent_v<decltype(rows)>;
  QProcess programs[kRows];
  const auto folder = [&](size_t i) { return root.filePath(QStringLiteral("row%1").arg(i)); };
  for (size_t i = 0; i < kRows; ++i)
  {
    ASSERT_TRUE(QDir().mkpath(folder(i)));
    useFolder(folder(i));
    ASSERT_NO_FATAL_FAILURE(launchBurst(programs[i], 10));
  }
  const std::string report = "burst stored: 10";
  bool signalled[kRows] = {};
  const bool allSignalled = waitUntil(
    [&] {
      for (size_t i = 0; i < kRows; ++i)
      {
        useFolder(folder(i));
        if (signalled[i] || log().find(report) == std::string::npos)
          continue;
        for (const int signal : rows[i].sent)
          EXPECT_EQ(::kill(pid_t(programs[i].processId()), signal), 0) << rows[i].name;
        signalled[i] = true;
      }
      return std::all_of(std::begin(signalled), std::end(signalled), [](bool done) { return done; });
    },
    120000);
  for (size_t i = 0; i < kRows; ++i)
  {
    if (signalled[i])
      continue;
    programs[i].kill();
    programs[i].waitForFinished();
    useFolder(folder(i));
    ADD_FAILURE() << rows[i].name << ": the page did not report its burst\n" << log();
  }
  ASSERT_TRUE(allSignalled);
  for (size_t i = 0; i < kRows; ++i)
  {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    useFolder(folder(i));
    QProcess& program = programs[i];
    // It may have ended while the loop ran for another row.
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const std::string text = log();
    std::string ending;
    for (const char* named : row.named)
      if (const std::string line = std::string("[Application] ") + named + " received: ending the program.";
          text.find(line) != std::string::npos)
        ending = line;
    EXPECT_FALSE(ending.empty()) << "no line naming the signal";
    int ends = 0;
    for (size_t at = text.find("received: ending the program."); at != std::string::npos;
         at = text.find("received: ending the program.", at + 1))
      ++ends;
    EXPECT_EQ(ends, 1);
    const size_t terminated = text.find("[Application] Terminated.");
    EXPECT_NE(terminated, std::string::npos);
    EXPECT_LT(text.find(ending), terminated);
    QSettings stored(base + QStringLiteral("/dorv.ini"), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("ui/visibility")).toInt(), int(QWindow::Maximized));
  }
}

TEST_F(ProgramProcess, PageThatEndsTheProgramEndsItCleanly)
{
  extraEnvironment[QStringLiteral("QT_QUICK_BACKEND")] = QStringLiteral("software");
  extraEnvironment[QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")] = QStringLiteral("--no-sandbox --disable-gpu");
  const QString page = QUrl::fromLocalFile(sourcePath(QStringLiteral("tests/unit/app/fixtures/exit.html"))).toString();
  // Under the sanitizers a read of the window while it is destroyed ends the program at once.
  EXPECT_EQ(runProgram({QStringLiteral("--url"), page}, 90000), 0) << output;
  EXPECT_THAT(output, Not(HasSubstr("runtime error")));
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("exit page: ending the program"));
  EXPECT_THAT(text, HasSubstr("[Application] Terminated."));
  EXPECT_FALSE(QFileInfo::exists(lockPath())) << "the single-instance lock was left behind";
}
