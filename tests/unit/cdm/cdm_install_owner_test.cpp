// A decryption module is looked for and installed only where no other account can have written:
// the cache folder, the install folder, the version folder and the module itself.
#include "cdm/CdmDownload.h"
#include "cdm/CdmInstall.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/ZipMaker.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

DORV_GUARD_ERROR_LINES();

using testfixtures::HttpResponse;
using testfixtures::LoopbackHttpServer;
using testfixtures::TestCertificateAuthority;

namespace
{
// The unprivileged account that stands for "another account"; only root can hand files to it.
constexpr uid_t kOtherAccount = 65534;
const QString kVersionFolder = QStringLiteral("4.10.2557.0-win-x64");
const char kRefused[] = "is not this user's alone: no module is looked for or installed there.";

const EnvironmentFolder cacheFolder("DORV_CACHE_DIR");

// Hands the path to kOtherAccount as both owner and group; lchown changes a link itself rather
// than what it points at. Being an ASSERT inside a void helper, a failure ends only this helper
// and the test goes on.
void giveAway(const QString& path)
{
  ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOtherAccount, kOtherAccount), 0) << path.toStdString();
}

// Unlike giveAway, chmod follows a link. A failure is reported with the path and, as an ASSERT in
// a void helper, returns only from here.
void setMode(const QString& path, mode_t mode)
{
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// A publisher on loopback that lists one version and offers its archive.
struct ModulePublisher
{
  // Routes the version list, holding the single version "4.10.2557.0", and that version's archive,
  // which holds one module file.
  ModulePublisher()
  {
    server.route("/widevine-cdm/versions.txt", HttpResponse::ok("4.10.2557.0\n"));
    server.route("/edgedl/widevine-cdm/4.10.2557.0-win-x64.zip",
                 HttpResponse::ok(makeZip({{"widevinecdm.dll", "module"}}), "application/zip"));
  }
  // Both the list base and the archive base point at the same loopback server, so updateCdm reads
  // the list and the archive from it.
  CdmDownloadService service() const
  {
    CdmDownloadService addresses;
    addresses.versionListBase = server.baseUrl();
    addresses.archiveBase = server.baseUrl();
    return addresses;
  }

  // The server's identity comes from the certificate authority returned by trustedInProcess(), so
  // its certificate is accepted by downloads made in this process.
  LoopbackHttpServer server{TestCertificateAuthority::trustedInProcess().issueServerIdentity()};
};

class CdmInstallOwner : public ::testing::Test
{
protected:
  // Handing files to another account needs root, so without it every case here is skipped.
  // Otherwise the cache folder is reset, made owner-only (0700) and given a "Widevine" install
  // folder.
  void SetUp() override
  {
    if (::geteuid() != 0)
      GTEST_SKIP() << "another account's files need root to be made";
    cacheFolder.reset();
    setMode(cacheFolder.path(), 0700);
    ASSERT_TRUE(QDir(cacheFolder.path()).mkdir(QStringLiteral("Widevine")));
  }
  // Cases leave the cache folder at 0777; putting it back to 0700 returns it to owner-only after
  // each test.
  void TearDown() override { setMode(cacheFolder.path(), 0700); }

  static QString cachePath(const QString& name) { return QDir(cacheFolder.path()).filePath(name); }
  static QString widevine() { return cachePath(QStringLiteral("Widevine")); }

  // A complete installation in folder.
  static QString install(const QString& folder)
  {
    // mkpath also creates the parent folder, so install() works on a folder that does not exist
    // yet, as "listed" does.
    const QString version = QDir(folder).filePath(kVersionFolder);
    EXPECT_TRUE(QDir().mkpath(version));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    QFile module(QDir(version).filePath(QString::fromLatin1(kCdmModuleFileName)));
    EXPECT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("module");
    return version;
  }
};

// Each row spoils one level of the path, from the cache folder down to the module, and expects no
// module to be found and exactly one refusal line naming that level.
TEST_F(CdmInstallOwner, AModuleAnotherAccountCouldHaveWrittenIsNotFound)
{
  struct Row
  {
    const char* name;
    std::function<void(const QString& version)> prepare;
    // The path that the refusal line must end with, computed from the version folder of that row.
    std::function<QString(const QString& version)> refused;  // what the refusal names
  };
  const QString module = QString::fromLatin1(kCdmModuleFileName);
  const auto versionFolder = [](const QString& version) { return version; };
  // Group write (0775) is refused just as world write is, and so is a file owned by another
  // account even when it is not writable by all.
  const std::vector<Row> rows = {
    {"install folder of another account, writable by all",
     [](const QString&) {
       setMode(widevine(), 0777);
       giveAway(widevine());
     },
     [](const QString&) { return widevine(); }},
    {"install folder writable by its group", [](const QString&) { setMode(widevine(), 0775); },
     [](const QString&) { return widevine(); }},
    {"cache folder writable by all", [](const QString&) { setMode(cacheFolder.path(), 0777); },
     [](const QString&) { return QDir(cacheFolder.path()).absolutePath(); }},
    {"version folder of another account", [](const QString& version) { giveAway(version); }, versionFolder},
    {"module of another account", [&](const QString& version) { giveAway(QDir(version).filePath(module)); },
     [&](const QString& version) { return QDir(version).filePath(module); }},
    {"module writable by all", [&](const QString& version) { setMode(QDir(version).filePath(module), 0666); },
     [&](const QString& version) { return QDir(version).filePath(module); }},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh layout, because the previous row's owner and mode changes would
    // otherwise still be in place.
    cacheFolder.reset();
    setMode(cacheFolder.path(), 0700);
    ASSERT_TRUE(QDir(cacheFolder.path()).mkdir(QStringLiteral("Widevine")));
    // The version folder returned here is both what prepare() spoils and what refused() builds the
    // expected path from.
    const QString version = install(widevine());
    row.prepare(version);
    // A refused install folder is no reason to look in the cache folder instead.
    install(cacheFolder.path());
    // Forgetting earlier lines means the count below sees only this row's search.
    TestLog::instance().forget();
    // Nothing is found, not even the complete copy placed directly in the cache folder.
    EXPECT_TRUE(findInstalledCdm().folder.isEmpty());
    const QStringList lines = TestLog::instance().lines().filter(QString::fromLatin1(kRefused));
    // Exactly one refusal: the search stops at the first refused level rather than logging each
    // level below it.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // For the group-writable row the line must end with ".../Widevine", then a space, then
    // kRefused.
    EXPECT_TRUE(lines.front().endsWith(row.refused(version) + QLatin1Char(' ') + QString::fromLatin1(kRefused)))
      << lines.front().toStdString();
    // The "cache folder writable by all" row leaves it at 0777; restoring 0700 here keeps that
    // mode from reaching the next row.
    setMode(cacheFolder.path(), 0700);
  }
}

TEST_F(CdmInstallOwner, AVersionFolderGoneSinceTheListingIsMissingNotAnotherAccounts)
{
  // The listing reads the folder's path, the module is looked for through its descriptor: here the
  // descriptor holds a folder the listed version is not in, as when it went between the two.
  const QString listed = cachePath(QStringLiteral("listed"));
  const QString version = install(listed);
  const QString held = cachePath(QStringLiteral("held"));
  ASSERT_TRUE(QDir().mkpath(held));
  // The folder pairs the path "listed" with a descriptor opened on "held", so listing sees the
  // version while the lookup through the descriptor does not.
  CdmInstallFolder folder{listed, openOwnedRoot(held)};
  ASSERT_TRUE(folder.descriptor.isValid());
  TestLog::instance().forget();
  EXPECT_TRUE(findInstalledCdm(folder).folder.isEmpty());
  // The vanished version is reported as missing, and nothing is refused.
  EXPECT_TRUE(TestLog::instance().contains(version + QStringLiteral(" is missing: ")));
  EXPECT_FALSE(TestLog::instance().contains(QString::fromLatin1(kRefused)));
}

TEST_F(CdmInstallOwner, NothingIsInstalledIntoAFolderAnotherAccountCouldWrite)
{
  const ModulePublisher publisher;
  ASSERT_TRUE(publisher.server.isListening());
  const CdmDownloadService service = publisher.service();

  // Two ways to make the destination unfit: a foreign, world-writable install folder, or a cache
  // folder writable by all.
  for (const bool foreignInstallFolder : {true, false})
  {
    SCOPED_TRACE(foreignInstallFolder ? "install folder of another account" : "cache folder writable by all");
    // Restoring 0700 before reset() undoes the previous pass's world-writable cache folder.
    setMode(cacheFolder.path(), 0700);
    cacheFolder.reset();
    ASSERT_TRUE(QDir(cacheFolder.path()).mkdir(QStringLiteral("Widevine")));
    if (foreignInstallFolder)
    {
      setMode(cacheFolder.path(), 0700);
      setMode(widevine(), 0777);
      giveAway(widevine());
    }
    else
    {
      setMode(cacheFolder.path(), 0777);
    }
    TestLog::instance().forget();
    // The publisher offers a valid archive, so the only thing that can stop this update is where
    // it would be installed.
    updateCdm(service);
    const QStringList lines = TestLog::instance().lines();
    // The refusal is logged once and the update then fails at making its temporary folder.
    EXPECT_EQ(lines.filter(QString::fromLatin1(kRefused)).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Failed to update CDM: Failed to create tmp directory.")).size(), 1);
    // Nothing at all is left in the install folder, hidden temporary folders included.
    EXPECT_TRUE(QDir(widevine()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// The control case: with SetUp's owner-only layout the same update installs, and the search finds
// what it installed.
TEST_F(CdmInstallOwner, AnInstallFolderOfThisUsersAloneStillTakesTheModule)
{
  const ModulePublisher publisher;
  ASSERT_TRUE(publisher.server.isListening());
  const CdmDownloadService service = publisher.service();
  updateCdm(service);
  EXPECT_EQ(QDir(findInstalledCdm().folder).dirName(), kVersionFolder);
  // Only the version folder remains; no temporary folder is left beside it.
  EXPECT_EQ(QDir(widevine()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{kVersionFolder});
}
}  // namespace
