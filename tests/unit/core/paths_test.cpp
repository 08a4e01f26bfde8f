/*
 * Tests that the path functions read their environment overrides on every call and treat a
 * variable set to an empty value as set. They also check that the update folders are built under
 * the cache folder without being created, and that the program folder and resources are found from
 * the real executable's location. EnvGuard sets or clears one variable for a scope. The table
 * tests give each row its own guard, so a row sees only its own value. The symlink test re-runs
 * the binary with a marker variable, so that only the child run does the printing.
 */
#include "core/Paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace
{
// Sets or removes a variable for the scope of a test and restores the old state after it.
class EnvGuard
{
public:
  EnvGuard(const char* name, std::optional<QByteArray> value) : m_name(name)
  {
    // qgetenv gives a null array for an unset variable but an empty, non-null one for a variable
    // set to empty, so the isNull test keeps those two states apart on restore.
    const QByteArray old = qgetenv(name);
    if (!old.isNull())
      m_old = old;
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~EnvGuard()
  {
    if (m_old)
      qputenv(m_name, *m_old);
    else
      qunsetenv(m_name);
  }

private:
  const char* m_name;
  // Empty when the variable was unset before the guard, so the destructor unsets it again.
  std::optional<QByteArray> m_old;
};

// One row of the override table; expected is a callable so that defaults from QStandardPaths are
// computed after the row's guard is in place.
struct OverrideCase
{
  const char* function;
  std::function<QString()> call;
  const char* variable;
  std::optional<QByteArray> value;
  std::function<QString()> expected;
};

QString dataLocation()
{
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
}  // namespace

TEST(Paths, EnvironmentOverridesCountWhenSetEvenIfEmpty)
{
  // DORV_USERDATA_DIR is cleared for the defaults that derive from it.
  const EnvGuard noUserData("DORV_USERDATA_DIR", std::nullopt);
  // Example: with DORV_STORAGE_INI_DIR set to "", storageIniPath gives "/dorv.ini", the empty
  // folder joined to the file name, not the default under the data location.
  const std::vector<OverrideCase> cases = {
    {"userDataDir", userDataDir, "DORV_USERDATA_DIR", "/srv/data", [] { return QString("/srv/data"); }},
    {"userDataDir", userDataDir, "DORV_USERDATA_DIR", "", [] { return QString(); }},
    {"userDataDir", userDataDir, "DORV_USERDATA_DIR", std::nullopt, dataLocation},
    {"cacheDir", cacheDir, "DORV_CACHE_DIR", "/srv/cache", [] { return QString("/srv/cache"); }},
    {"cacheDir", cacheDir, "DORV_CACHE_DIR", "", [] { return QString(); }},
    {"cacheDir", cacheDir, "DORV_CACHE_DIR", std::nullopt,
     [] { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }},
    {"logDir", logDir, "DORV_LOG_DIR", "/srv/log", [] { return QString("/srv/log"); }},
    {"logDir", logDir, "DORV_LOG_DIR", "", [] { return QString(); }},
    {"logDir", logDir, "DORV_LOG_DIR", std::nullopt, [] { return dataLocation() + "/Logs"; }},
    {"storageIniPath", storageIniPath, "DORV_STORAGE_INI_DIR", "/srv/ini", [] { return QString("/srv/ini/dorv.ini"); }},
    {"storageIniPath", storageIniPath, "DORV_STORAGE_INI_DIR", "", [] { return QString("/dorv.ini"); }},
    {"storageIniPath", storageIniPath, "DORV_STORAGE_INI_DIR", std::nullopt,
     [] { return dataLocation() + "/dorv.ini"; }},
  };
  for (const OverrideCase& c : cases)
  {
    // Destroyed at the end of each iteration, so every row starts from the state the outer guard
    // left.
    const EnvGuard guard(c.variable, c.value);
    EXPECT_EQ(c.call(), c.expected()) << c.function << " with " << c.variable << "="
                                      << (c.value ? c.value->constData() : "<unset>");
  }
}

TEST(Paths, DefaultsFollowTheUserDataOverrideAndAreReadOnEveryCall)
{
  const EnvGuard noLog("DORV_LOG_DIR", std::nullopt);
  const EnvGuard noIni("DORV_STORAGE_INI_DIR", std::nullopt);
  {
    const EnvGuard data("DORV_USERDATA_DIR", QByteArray("/one"));
    EXPECT_EQ(logDir(), "/one/Logs");
    EXPECT_EQ(storageIniPath(), "/one/dorv.ini");
    // Bypasses the guard, which still restores what it saved at construction; the next check shows
    // the value is not cached between calls.
    qputenv("DORV_USERDATA_DIR", "/two");
    EXPECT_EQ(logDir(), "/two/Logs");
  }
}

TEST(Paths, UpdateCacheFoldersLieInsideTheCacheFolder)
{
  const EnvGuard cache("DORV_CACHE_DIR", QByteArray("/srv/cache"));
  EXPECT_EQ(cacheDirectory().path(), "/srv/cache");
  EXPECT_EQ(updatesDir().path(), "/srv/cache/updates");
  EXPECT_EQ(updateDir("2.0.0.1-x").path(), "/srv/cache/updates/2.0.0.1-x");
  EXPECT_EQ(packagesDir("2.0.0.1-x").path(), "/srv/cache/updates/2.0.0.1-x/packages");
  // The paths are only computed: no folder is created on disk.
  EXPECT_FALSE(QFileInfo::exists("/srv/cache"));
}

TEST(Paths, ApplicationDirIsTheProgramsRealFolder)
{
  // A wrong stored program path must not matter: the real location wins.
  setProgramPath("some/relative/DorvTaldo");
  EXPECT_EQ(applicationDir(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

TEST(Paths, ApplicationDirOfAProgramStartedThroughASymlink)
{
  // The test binary re-runs itself through a symlink in another folder and prints its folder.
  if (qEnvironmentVariableIsSet("DORV_PATHS_PRINT_APPDIR"))
    GTEST_SKIP() << "child run";
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString link = elsewhere.filePath("linked-test");
  // Makes a symbolic link to the running test binary in a temporary folder elsewhere.
  ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), link));

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DORV_PATHS_PRINT_APPDIR", "1");
  child.setProcessEnvironment(env);
  child.setWorkingDirectory(elsewhere.path());
  // The relative "./linked-test" makes argv[0] a path relative to the other folder, so the child
  // must resolve the link to report the real folder.
  child.start("./linked-test", {"--gtest_filter=Paths.PrintApplicationDir"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0);
  const QString output = QString::fromUtf8(child.readAllStandardOutput());
  // The trailing newline stops a longer folder name that merely starts with the expected one from
  // matching.
  EXPECT_TRUE(output.contains("appdir=" + QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "\n"))
    << output.toStdString();
}

TEST(Paths, PrintApplicationDir)
{
  // In an ordinary run this test does nothing, so it prints no stray line.
  if (!qEnvironmentVariableIsSet("DORV_PATHS_PRINT_APPDIR"))
    GTEST_SKIP() << "only in the child run";
  // As main does: argv[0] is the symlink's path, relative to a working folder elsewhere.
  setProgramPath(QCoreApplication::arguments().value(0));
  std::printf("appdir=%s\n", applicationDir().toUtf8().constData());
}

TEST(Paths, ResourcePathPrefersTheProgramFolderThenTheOverride)
{
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid());
  const QString appDir = applicationDir();
  // A name that exists beside the test binary (the binary itself), and names that exist only in
  // the override folder.
  const QString besideName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  // besideName exists both beside the binary and in the override folder, so the first row shows
  // that the program folder wins.
  for (const QString& name : {besideName, QString("only-there.txt")})
  {
    QFile file(resources.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir(resources.path()).mkdir("folder"));

  struct Case
  {
    QString name;
    std::optional<QByteArray> override;
    QString expected;
  };
  // An unset or empty override finds nothing outside the program folder, a folder counts as found,
  // and a name found in neither place gives an empty string.
  const std::vector<Case> cases = {
    {besideName, resources.path().toUtf8(), appDir + "/" + besideName},
    {"only-there.txt", resources.path().toUtf8(), resources.path() + "/only-there.txt"},
    {"folder", resources.path().toUtf8(), resources.path() + "/folder"},
    {"only-there.txt", std::nullopt, QString()},
    {"only-there.txt", QByteArray(""), QString()},
    {"missing.txt", resources.path().toUtf8(), QString()},
  };
  for (const Case& c : cases)
  {
    const EnvGuard guard("DORV_RESOURCE_PATH", c.override);
    EXPECT_EQ(resourcePath(c.name), c.expected) << c.name.toStdString();
  }
}
