// A cached newer release at start, through the program: a verified package is started as the
// installer and the program ends before any window; a package that fails its check never starts.

#include "application_wait.h"
#include "program_process.h"

#include "core/Version.h"

#include <gmock/gmock.h>

#include <QCryptographicHash>
#include <QDir>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
QString newerVersion()
{
  const QString build = buildVersion();
  QStringList numbers = build.left(build.indexOf(QLatin1Char('-'))).split(QLatin1Char('.'));
  numbers.last() = QString::number(numbers.last().toInt() + 1);
  return numbers.join(QLatin1Char('.')) + QStringLiteral("-next");
}

bool writeFile(const QString& path, const QByteArray& data)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class CachedUpdateAtStart : public ProgramProcess
{
protected:
  QString releaseFolder() const { return root.filePath(QStringLiteral("cache/updates/") + newerVersion()); }
  QString packagePath() const { return releaseFolder() + QStringLiteral("/packages/Setup.exe"); }
  QString recordPath() const { return releaseFolder() + QStringLiteral("/release.xml"); }
  // Where the installer records its arguments, one a line; it starts from a copy of the package.
  QString argumentsPath() const { return root.filePath(QStringLiteral("installer.args")); }
  QByteArray recordingInstaller() const
  {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(argumentsPath()) + "'\n";
  }

  // Caches the release as a finished download leaves it, then puts `stored` in its package's place.
  void cacheRelease(const QByteArray& stored)
  {
    const QString hash =
      QString::fromLatin1(QCryptographicHash::hash(recordingInstaller(), QCryptographicHash::Sha1).toHex());
    ASSERT_TRUE(writeFile(packagePath(), stored));
    ASSERT_TRUE(writeFile(recordPath(), QStringLiteral("<Release version=\"%1\"><Package file=\"/f\" "
                                                       "fileName=\"Setup.exe\" fileHash=\"%2\"/></Release>")
                                          .arg(newerVersion(), hash)
                                          .toUtf8()));
  }
};
}  // namespace

TEST_F(CachedUpdateAtStart, AVerifiedPackageStartsAndTheProgramEndsBeforeAnyWindow)
{
  cacheRelease(recordingInstaller());
  // A window would fail to load this QML module; ending with 0 shows none was made.
  extraEnvironment[QStringLiteral("QML2_IMPORT_PATH")] =
    sourcePath(QStringLiteral("tests/unit/app/fixtures/broken-qml"));
  EXPECT_EQ(runProgram({QStringLiteral("--url"), QStringLiteral("about:blank")}), 0) << log();
  ASSERT_TRUE(waitUntil([&] { return QFile(argumentsPath()).size() > 0; }, 10000));
  QFile args(argumentsPath());
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  const QString programFolder = QFileInfo(programPath()).absolutePath();
  EXPECT_EQ(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
            QStringList({QStringLiteral("/S"), QStringLiteral("/D=") + QDir::toNativeSeparators(programFolder)}));
  EXPECT_FALSE(QFileInfo::exists(recordPath()));
  EXPECT_TRUE(QFileInfo::exists(packagePath()));
  EXPECT_THAT(log(), HasSubstr("Installing? true"));
  EXPECT_THAT(log(), Not(HasSubstr("Fatal error")));
}

TEST_F(CachedUpdateAtStart, APackageThatFailsItsCheckNeverStarts)
{
  const QByteArray genuine = recordingInstaller();
  QByteArray tampered = genuine;
  tampered[tampered.size() - 2] = 'x';
  const struct
  {
    const char* name;
    QByteArray stored;
  } rows[] = {
    {"tampered", tampered},
    {"truncated", genuine.left(genuine.size() / 2)},
    {"wrong size", genuine + "echo more\n"},
  };
  extraEnvironment[QStringLiteral("QML2_IMPORT_PATH")] =
    sourcePath(QStringLiteral("tests/unit/app/fixtures/broken-qml"));
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    QFile::remove(logs + QStringLiteral("/Dorv Taldo.log"));
    cacheRelease(row.stored);
    // The start goes on to its window, which this QML module then fails to load (exit code 1).
    EXPECT_EQ(runProgram({QStringLiteral("--url"), QStringLiteral("about:blank")}), 1);
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("Found release is not installable"));
    EXPECT_THAT(text, HasSubstr("Fatal error: "));
    EXPECT_FALSE(QFileInfo::exists(argumentsPath())) << "the package was started";
    EXPECT_TRUE(QFileInfo::exists(recordPath()));
  }
}
