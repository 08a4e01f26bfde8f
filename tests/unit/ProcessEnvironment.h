#pragma once
// The environment a test binary gives the program: set during static initialisation, before main
// and so before any thread, since the environment may be written only while the process has one
// thread. Declare them at namespace scope of the test file:
//     const EnvironmentFolder cache("DORV_CACHE_DIR");
//     const EnvironmentValue product("DORV_MEDIA_SERVER_INFO_PRODUCT", "Dorv Taldo for Windows");
// Each folder is its own, below one temporary folder of the process, and exists from the start; a
// test that needs it empty calls reset(), one that needs it gone calls remove(). The variables then
// name the same path for the whole run.
//
// A test that needs another environment runs itself again in a process of its own with
// runInChild; there childRow() names the row it was asked to run, and the variables the parent
// set stand as it set them (the declarations above leave them alone).
//
// Threads: construct before main only; reset, remove and runInChild on the test's thread while
// nothing else uses the folder.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace processenvironment
{
constexpr char kRow[] = "DORV_TEST_CHILD_ROW";
constexpr char kKept[] = "DORV_TEST_CHILD_KEPT";

// Whether the parent test set the variable for this process.
inline bool keptByParent(const char* name)
{
  const QByteArray kept = qgetenv(kKept);
  return !kept.isEmpty() && kept.split(',').contains(QByteArray(name));
}
}  // namespace processenvironment

class EnvironmentValue
{
public:
  // A null value removes the variable.
  EnvironmentValue(const char* name, const std::optional<QByteArray>& value)
  {
    if (processenvironment::keptByParent(name))
      return;
    if (value)
      ::setenv(name, value->constData(), 1);
    else
      ::unsetenv(name);
  }
};

class EnvironmentFolder
{
public:
  // folderName: the folder's own name (the variable's name when empty).
  explicit EnvironmentFolder(const char* variable, const QString& folderName = QString())
    : m_path(root().filePath(folderName.isEmpty() ? QString::fromLatin1(variable) : folderName))
  {
    if (processenvironment::keptByParent(variable))
    {
      m_path = QString::fromLocal8Bit(qgetenv(variable));
      return;
    }
    QDir().mkpath(m_path);
    ::setenv(variable, QFile::encodeName(m_path).constData(), 1);
  }

  const QString& path() const { return m_path; }
  bool isValid() const { return QDir(m_path).exists(); }
  QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

  // The folder again, empty. Neither touches anything when a parent test named no folder (an
  // empty path would be the current folder).
  void reset() const
  {
    if (m_path.isEmpty())
      return;
    remove();
    QDir().mkpath(m_path);
  }
  void remove() const
  {
    if (!m_path.isEmpty())
      QDir(m_path).removeRecursively();
  }

private:
  static QDir root()
  {
    static QTemporaryDir dir;  // removed with everything in it when the process ends normally
    return QDir(dir.path());
  }

  QString m_path;
};

// The row a parent test asked this process to run; empty in the parent.
inline QString childRow()
{
  return QString::fromUtf8(qgetenv(processenvironment::kRow));
}

// Runs the running test alone in a new process of this binary whose environment is this one's
// with the changes (a null value removes the variable); succeeds when that run passed.
inline ::testing::AssertionResult
runInChild(const QString& row, const std::vector<std::pair<const char*, std::optional<QByteArray>>>& changes)
{
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QStringList kept;
  for (const auto& [name, value] : changes)
  {
    if (value)
      environment.insert(QString::fromLatin1(name), QString::fromLocal8Bit(*value));
    else
      environment.remove(QString::fromLatin1(name));
    kept << QString::fromLatin1(name);
  }
  environment.insert(QString::fromLatin1(processenvironment::kRow), row);
  environment.insert(QString::fromLatin1(processenvironment::kKept), kept.join(QLatin1Char(',')));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
              {QStringLiteral("--gtest_filter=%1.%2")
                 .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
  const bool finished = child.waitForFinished(240000);
  const QByteArray output = child.readAll();
  if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
      output.contains("[  PASSED  ] 1 test"))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run of row " << row.toStdString() << " in its own process failed:\n"
                                       << output.toStdString();
}
