// Installation of cached releases at start and the clean-up of old ones, in a private cache.

#include "update_fixture.h"

#include "update/UpdateInstaller.h"
#include "update/UpdateManager.h"

#include <gmock/gmock.h>

#include <QDomDocument>
#include <QTest>

#include <unistd.h>

DORV_GUARD_ERROR_LINES();

namespace
{
// A package that records its arguments, one a line, beside itself.
const QByteArray RecordingInstaller = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";

QStringList folderNames()
{
  QStringList names = updatesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}
}  // namespace

class UpdateInstallTest : public UpdateCacheTest
{
protected:
  UpdateInstaller installer;
};

TEST_F(UpdateInstallTest, TheGreatestNewerReleaseIsChosenInAnyListingOrder)
{
  const QString newer[] = {versionFromBuild(1), versionFromBuild(3), versionFromBuild(2)};
  const QList<QList<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
  for (const QList<int>& order : orders)
  {
    SCOPED_TRACE(order[0]);
    ASSERT_TRUE(QDir(root.filePath(QStringLiteral("cache"))).removeRecursively());
    for (int i : order)
      cacheRelease(newer[i], {});
    cacheRelease(versionFromBuild(-1), {});
    cacheRelease(QStringLiteral("not-a-version"), {});
    const QDomElement release = installer.findCachedRelease();
    EXPECT_EQ(release.attribute(QStringLiteral("version")), versionFromBuild(3));
  }
}

TEST_F(UpdateInstallTest, UninstallableCaches)
{
  struct Row
  {
    const char* name;
    std::function<void(UpdateInstallTest&)> prepare;
    const char* line;
  };
  const Row rows[] = {
    {"empty cache", [](UpdateInstallTest&) {}, "No release found"},
    {"only older and own versions",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(-1), {});
       t.cacheRelease(versionFromBuild(0, QStringLiteral("other")), {});
     },
     "No release found"},
    {"newest broken, an older newer one complete",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       CachedPackage broken;
       broken.recordedHash = sha1Hex("other bytes");
       t.cacheRelease(versionFromBuild(2), broken);
     },
     "File hash did not match expected value"},
    {"package missing",
     [](UpdateInstallTest& t) {
       CachedPackage missing;
       missing.writePackage = false;
       t.cacheRelease(versionFromBuild(1), missing);
     },
     "File hash did not match expected value"},
    {"manifest hash without a manifest",
     [](UpdateInstallTest& t) {
       CachedPackage noManifest;
       noManifest.manifestHash = sha1Hex("manifest");
       t.cacheRelease(versionFromBuild(1), noManifest);
     },
     "Manifest hash did not match expected value"},
    {"record without release.xml",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       QFile::remove(releaseRecord(versionFromBuild(1)));
     },
     "Could not open: "},
    {"damaged record",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       writeFile(releaseRecord(versionFromBuild(1)), "<Release version=");
     },
     "Found release is not installable"},
    {"record naming a file outside the packages folder",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       writeFile(packagesDir(versionFromBuild(1)).filePath("../outside.exe"), "package bytes");
       writeFile(releaseRecord(versionFromBuild(1)),
                 QStringLiteral("<Release version=\"%1\"><Package fileName=\"../outside.exe\" fileHash=\"%2\"/>"
                                "</Release>").arg(versionFromBuild(1), sha1Hex("package bytes")).toUtf8());
     },
     "Found release is not installable"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(QDir(root.filePath(QStringLiteral("cache"))).removeRecursively());
    row.prepare(*this);
    log.forget();
    EXPECT_TRUE(installer.findCachedRelease().isNull());
    EXPECT_TRUE(log.seen(QString::fromLatin1(row.line)));
  }
}

TEST_F(UpdateInstallTest, LaunchStartsThePackageAndRemovesTheRecordFirst)
{
  CachedPackage package;
  package.bytes = RecordingInstaller;
  const QString packagePath = cacheRelease(versionFromBuild(1), package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());

  log.forget();
  EXPECT_TRUE(installer.install(release));
  ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(packagePath + ".args").count('\n') == 2; }, 10000));
  EXPECT_EQ(QString::fromUtf8(readFile(packagePath + ".args")).split('\n', Qt::SkipEmptyParts),
            QStringList({QStringLiteral("/S"), QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())}));
  EXPECT_FALSE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  EXPECT_TRUE(QFileInfo::exists(packagePath));
  for (const char* line : {"Install: ", "Arguments: [\"/S\",\"/D=", "Installing? true"})
  {
    EXPECT_TRUE(log.seen(QString::fromLatin1(line))) << line;
  }

  // Until a check writes its record again, the next start cannot open it.
  log.forget();
  EXPECT_TRUE(installer.findCachedRelease().isNull());
  EXPECT_TRUE(log.seen(QStringLiteral("Could not open: ")));
}

TEST_F(UpdateInstallTest, FailedLaunch)
{
  CachedPackage package;
  package.bytes = "no program at all";
  cacheRelease(versionFromBuild(1), package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());
  log.forget();
  EXPECT_FALSE(installer.install(release));
  EXPECT_TRUE(log.seen(QStringLiteral("Arguments: ")));
  EXPECT_TRUE(log.seen(QStringLiteral("Installing? false")));
  EXPECT_FALSE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
}

TEST_F(UpdateInstallTest, ManagerInstallsUnlessDisabledAndWithoutAServiceAddress)
{
  CachedPackage package;
  package.bytes = RecordingInstaller;
  const QString packagePath = cacheRelease(versionFromBuild(1), package);
  const auto settings = makeSettings();

  settings->set(QStringLiteral("debug/disableUpdater"), true);
  {
    UpdateManager manager(QString(), settings);
    log.forget();
    EXPECT_FALSE(manager.installCachedUpdate());
    EXPECT_TRUE(log.seen(QStringLiteral("Looking for cached update")));
    EXPECT_TRUE(log.seen(QStringLiteral("Disabled by debug setting")));
    EXPECT_TRUE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  }

  settings->set(QStringLiteral("debug/disableUpdater"), false);
  UpdateManager manager(QString(), settings);
  EXPECT_FALSE(manager.isChecking());
  EXPECT_TRUE(manager.installCachedUpdate());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(packagePath + ".args"); }, 10000));
}

TEST_F(UpdateInstallTest, CleanupKeepsTheThreeNewestOldFolders)
{
  struct Row
  {
    const char* name;
    QStringList folders;
    QStringList left;
    bool skipped;
  };
  const QString own = versionFromBuild(0, QStringLiteral("own"));
  const Row rows[] = {
    {"five old",
     {versionFromBuild(-4), versionFromBuild(-1), own, versionFromBuild(-3), versionFromBuild(-2)},
     {versionFromBuild(-2), versionFromBuild(-1), own},
     false},
    {"three old and newer ones", {versionFromBuild(-2), versionFromBuild(-1), own, versionFromBuild(1), versionFromBuild(2)},
     {versionFromBuild(-2), versionFromBuild(-1), own, versionFromBuild(1), versionFromBuild(2)}, true},
    {"a name that is no version counts as the oldest",
     {QStringLiteral("junk"), versionFromBuild(-3), versionFromBuild(-2), versionFromBuild(-1)},
     {versionFromBuild(-3), versionFromBuild(-2), versionFromBuild(-1)},
     false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(QDir(root.filePath(QStringLiteral("cache"))).removeRecursively());
    for (const QString& folder : row.folders)
      cacheRelease(folder, {});
    UpdateManager manager(QString(), {});
    log.forget();
    manager.cleanupCachedUpdates();
    QStringList expected = row.left;
    expected.sort();
    EXPECT_EQ(folderNames(), expected);
    EXPECT_EQ(log.seen(QStringLiteral("3 or fewer old versions are present, skipping")), row.skipped);
    EXPECT_EQ(log.seen(QStringLiteral("Removing ")), !row.skipped);
  }
}

TEST_F(UpdateInstallTest, RemovalNeverFollowsALinkedFolder)
{
  const QString target = root.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(writeFile(target + "/keep.txt", "keep"));
  for (int delta : {-5, -3, -2, -1})
    cacheRelease(versionFromBuild(delta), {});
  const QString link = updateDir(versionFromBuild(-4)).path();
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

  UpdateManager(QString(), {}).cleanupCachedUpdates();
  EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the linked folder was one of the two oldest";
  EXPECT_EQ(readFile(target + "/keep.txt"), "keep");

  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  ASSERT_TRUE(writeFile(updatesDir().filePath(QStringLiteral("stray.txt")), "x"));
  EXPECT_TRUE(installer.clearCache());
  EXPECT_TRUE(updatesDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  EXPECT_EQ(readFile(target + "/keep.txt"), "keep");
}

TEST_F(UpdateInstallTest, AnEmptyCachePathRemovesNothing)
{
  // "updates" in the current folder is what an empty cache path would name.
  const QString current = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root.path()));
  for (int delta : {-5, -4, -3, -2, -1})
    ASSERT_TRUE(writeFile(QStringLiteral("updates/%1/release.xml").arg(versionFromBuild(delta)), "x"));
  qputenv("DORV_CACHE_DIR", QByteArray());
  UpdateManager(QString(), {}).cleanupCachedUpdates();
  EXPECT_FALSE(installer.clearCache());
  EXPECT_EQ(QDir(QStringLiteral("updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 5);
  QDir::setCurrent(current);
}
