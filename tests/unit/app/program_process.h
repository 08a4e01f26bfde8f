#pragma once
// The program as a process for tests: a private root folder for its user data, log, cache and
// settings, the offscreen platform, and its exit code and log read back.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

inline QString programPath()
{
  return qEnvironmentVariable("DORV_TEST_BINARY_DIR") + QStringLiteral("/app/DorvTaldo");
}

inline QString sourcePath(const QString& relative)
{
  return qEnvironmentVariable("DORV_SOURCE_DIR") + QLatin1Char('/') + relative;
}

class ProgramProcess : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    useFolder(root.path());
  }

  // Points the next start and the checks at base's user data, log, cache and settings; programs
  // started over different folders run side by side.
  void useFolder(const QString& folder)
  {
    base = folder;
    userData = base + QStringLiteral("/userdata");
    logs = base + QStringLiteral("/logs");
  }

  QProcessEnvironment environment() const
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DORV_USERDATA_DIR"), userData);
    env.insert(QStringLiteral("DORV_LOG_DIR"), logs);
    env.insert(QStringLiteral("DORV_CACHE_DIR"), base + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DORV_STORAGE_INI_DIR"), base);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base);
    if (::geteuid() == 0)
      env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
      env.insert(it.key(), it.value());
    return env;
  }

  void startProgram(QProcess& process, const QStringList& arguments)
  {
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(programPath(), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Runs the program to its end; returns its exit code.
  int runProgram(const QStringList& arguments, int timeoutMs = 60000)
  {
    QProcess process;
    startProgram(process, arguments);
    if (!process.waitForFinished(timeoutMs))
    {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms";
      return -1;
    }
    output = QString::fromUtf8(process.readAll()).toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QString lockPath() const { return userData + QStringLiteral("/highlander.lock"); }

  // The current folder's log. The waits call it every few milliseconds while the program writes:
  // only what was appended since the last call is read (another file in its place, or a shorter
  // one, is read anew).
  std::string log() const
  {
    LogRead& read = logsRead[logs];
    QFile file(logs + QStringLiteral("/Dorv Taldo.log"));
    struct stat info = {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &info) != 0)
    {
      read = {};
      return {};
    }
    if (info.st_ino != read.inode || file.size() < qint64(read.text.size()))
      read = {info.st_ino, {}};
    if (file.seek(qint64(read.text.size())))
      read.text += file.readAll().toStdString();
    return read.text;
  }

  QTemporaryDir root;
  QString base;  // holds the settings file and the cache
  QString userData;
  QString logs;
  QMap<QString, QString> extraEnvironment;
  std::string output;

private:
  struct LogRead
  {
    ino_t inode = 0;
    std::string text;
  };
  mutable std::map<QString, LogRead> logsRead;  // by log folder
};
