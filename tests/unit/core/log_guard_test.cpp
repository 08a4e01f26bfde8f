// The unit tests' Error guard: an Error line that a test did not declare fails that test.
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

DORV_GUARD_ERROR_LINES();

TEST(ErrorLineGuard, DeclaredErrorsAndOtherLevelsPass)
{
  logError("[Test] disk sda gone");
  TestLog::expectError("[Test] disk");
  logError("[Test] disk sdb gone");
  logWarning("[Test] a warning is not an error");
  qWarning("a Qt warning is not an error either");
}

// Run only by the test below, in a child process.
TEST(ErrorLineGuard, DISABLED_UndeclaredError)
{
  logError("[Test] nobody expected this");
}
TEST(ErrorLineGuard, DISABLED_UndeclaredQtCritical)
{
  qCritical("critical from Qt");
}
// The declaration of the first test does not carry over to this one.
TEST(ErrorLineGuard, DISABLED_DeclarationEndsWithItsTest)
{
  logError("[Test] disk sdc gone");
}

TEST(ErrorLineGuard, UndeclaredErrorsFailTheirTest)
{
  struct Row
  {
    const char* test;
    const char* line;
  };
  // clang-format off
  const Row rows[] = {
    {"DISABLED_UndeclaredError",            "[Test] nobody expected this"},
    {"DISABLED_UndeclaredQtCritical",       "critical from Qt"},
    {"DISABLED_DeclarationEndsWithItsTest", "[Test] disk sdc gone"},
  };
  // clang-format on
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.test);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ErrorLineGuard.DeclaredErrorsAndOtherLevelsPass:ErrorLineGuard.%1")
                   .arg(QLatin1String(row.test))});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 1) << output;
    EXPECT_NE(output.find(std::string("Unexpected Error line in the log: ")), std::string::npos) << output;
    EXPECT_NE(output.find(row.line), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("[  FAILED  ] ErrorLineGuard.") + row.test), std::string::npos) << output;
    EXPECT_NE(output.find("[       OK ] ErrorLineGuard.DeclaredErrorsAndOtherLevelsPass"), std::string::npos) << output;
  }
}
