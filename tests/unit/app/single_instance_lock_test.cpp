// The single-instance lock file as the next start finds it, and the private user-data folder.
#include "app/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace
{
// Returns only the permission bits, or 0 when stat fails, so a missing path never matches an
// expected mode.
mode_t modeOf(const QString& path)
{
  struct stat status = {};
  return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

void writeOld(const QString& path, const QByteArray& content)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  // A failed ASSERT_TRUE here returns from this helper only, so the row goes on.
  file.close();
  // Older than a lock that another start may be writing right now.
  const utimbuf old{time(nullptr) - 60, time(nullptr) - 60};
  ::utime(QFile::encodeName(path).constData(), &old);
}
}  // namespace

TEST(SingleInstanceLock, LockFilesTheNextStartFinds)
{
  // make builds whatever a later start finds at the lock path; problem is a phrase the refusal
  // reason must contain.
  struct Row
  {
    const char* name;
    std::function<void(const QString& path)> make;
    bool acquired;
    const char* problem;  // part of the reason given, or empty
  };
  // A missing, empty or unreadable lock is taken over. A folder or a FIFO at that path, or a lock
  // naming a different host, is refused.
  const std::vector<Row> rows = {
    {"none", [](const QString&) {}, true, ""},
    {"empty", [](const QString& p) { writeOld(p, ""); }, true, ""},
    {"junk", [](const QString& p) { writeOld(p, "not a pid\nat all\n"); }, true, ""},
    {"a folder", [](const QString& p) { QDir().mkpath(p); }, false, "is not a regular file"},
    {"a FIFO", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, false,
     "is not a regular file"},
    {"another host",
     [](const QString& p) {
       // Three lines: a number, the application name and a host name; the prefix guarantees the
       // host differs from this machine's.
       writeOld(p, "4242\nDorv Taldo\nsome-other-host-" + QSysInfo::machineHostName().toUtf8() + "\n");
     },
     false, "on the host some-other-host-"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    // Two nested levels under a fresh temporary folder per row, so rows never share a lock.
    const QString userData = dir.filePath(QStringLiteral("a/b"));
    QDir().mkpath(userData);
    qputenv("DORV_USERDATA_DIR", QFile::encodeName(userData));
    const QString path = userData + QStringLiteral("/highlander.lock");
    row.make(path);
    QString problem;
    EXPECT_EQ(acquireSingleInstanceLock(&problem), row.acquired);
    if (row.acquired)
    {
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    else
    {
      // The reason must hold both the row's phrase and the full lock path.
      EXPECT_NE(problem.indexOf(QLatin1String(row.problem)), -1) << problem.toStdString();
      EXPECT_NE(problem.indexOf(path), -1) << problem.toStdString();
    }
    // Released after every row, refused or not, so the next row starts free.
    releaseSingleInstanceLock();
  }
  // Cleared so later tests do not inherit this folder.
  qunsetenv("DORV_USERDATA_DIR");
}

// The folders the lock makes are the user's alone.
TEST(SingleInstanceLock, MakesTheUserDataFolderPrivate)
{
  QTemporaryDir dir;
  // Neither level exists yet, so acquiring must create both.
  const QString userData = dir.filePath(QStringLiteral("made/here"));
  qputenv("DORV_USERDATA_DIR", QFile::encodeName(userData));
  ASSERT_TRUE(acquireSingleInstanceLock());
  releaseSingleInstanceLock();
  qunsetenv("DORV_USERDATA_DIR");
  // Both created levels, the parent as well as the leaf, must be mode 0700.
  EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("made"))), mode_t(0700));
  EXPECT_EQ(modeOf(userData), mode_t(0700));
}
