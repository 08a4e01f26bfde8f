// Installation of cached releases at start and the clean-up of old ones, in a private cache.

#include "update_fixture.h"

#include "update/UpdateInstaller.h"
#include "update/UpdateManager.h"

#include <gmock/gmock.h>

#include <QDomDocument>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

DORV_GUARD_ERROR_LINES();

namespace
{
// A package that appends the path it was started from and its arguments, one a line, to record.
QByteArray recordingInstaller(const QString& record, const QByteArray& mark = "started")
{
  // The '%s\n' format is reused for every argument, so the mark, "$0" and each argument each land
  // on a line of their own. With the two arguments an install passes, one start appends four
  // lines, which is the count the waits below look for.
  return "#!/bin/sh\nprintf '%s\\n' " + mark + " \"$0\" \"$@\" >> '" + QFile::encodeName(record) + "'\n";
}

QStringList recordedLines(const QString& record)
{
  // Empty parts are skipped, so the newline that ends each printf adds no line.
  return QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts);
}

// A release record of the cache's form for a package with the given hash.
QByteArray releaseRecordText(const QString& version, const QString& hash)
{
  // %1 takes the version and %2 the hash. The Package carries a file, a fileName and a fileHash,
  // like the records the cache writes.
  return QStringLiteral("<Release version=\"%1\"><Package file=\"/p/Setup.exe\" fileName=\"Setup.exe\" "
                        "fileHash=\"%2\"/></Release>")
    .arg(version, hash)
    .toUtf8();
}

QStringList folderNames()
{
  // Only folders count, not stray files. They are sorted so comparisons with an expected list do
  // not depend on the order the file system lists them in.
  QStringList names = updatesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}
}  // namespace

// Each test gets a fresh installer built with defaults. The cache, log, root and helpers it uses
// come from UpdateCacheTest.
class UpdateInstallTest : public UpdateCacheTest
{
protected:
  UpdateInstaller installer;
};

TEST_F(UpdateInstallTest, TheGreatestNewerReleaseIsChosenInAnyListingOrder)
{
  // The three releases newer than the running build are listed out of order on purpose. Build 3 is
  // the greatest, but it is neither first nor last in every order below.
  const QString newer[] = {versionFromBuild(1), versionFromBuild(3), versionFromBuild(2)};
  const QList<QList<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
  for (const QList<int>& order : orders)
  {
    // The first index differs in each of the three orders (0, 2, 1), so it is enough to tell them
    // apart in a failure.
    SCOPED_TRACE(order[0]);
    // The cache is emptied so each order starts with only its own folders.
    cache.remove();
    for (int i : order)
      cacheRelease(newer[i], {});
    // An older build must be passed over, and a folder whose name is no version must be skipped
    // rather than end the search. With these present, only a comparison of versions gives build 3.
    cacheRelease(versionFromBuild(-1), {});
    cacheRelease(QStringLiteral("not-a-version"), {});
    const QDomElement release = installer.findCachedRelease();
    EXPECT_EQ(release.attribute(QStringLiteral("version")), versionFromBuild(3));
  }
}

// Each row builds a cache that findCachedRelease must reject, along with the start of the log line
// that names why.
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
       // Build 0 is the running build, so it is not newer, whatever suffix follows it.
       t.cacheRelease(versionFromBuild(0, QStringLiteral("other")), {});
     },
     "No release found"},
    {"newest broken, an older newer one complete",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       CachedPackage broken;
       broken.recordedHash = sha1Hex("other bytes");
       // Only the newest candidate is verified. Its hash mismatch ends the search even though the
       // complete build 1 is still in the cache.
       t.cacheRelease(versionFromBuild(2), broken);
     },
     "File hash did not match expected value"},
    {"package missing",
     [](UpdateInstallTest& t) {
       CachedPackage missing;
       // With no package file written, the failure is reported as a hash mismatch, not as a
       // missing file.
       missing.writePackage = false;
       t.cacheRelease(versionFromBuild(1), missing);
     },
     "File hash did not match expected value"},
    {"manifest hash without a manifest",
     [](UpdateInstallTest& t) {
       CachedPackage noManifest;
       // A manifest hash is recorded but no manifest is written, so the manifest check is what
       // fails.
       noManifest.manifestHash = sha1Hex("manifest");
       t.cacheRelease(versionFromBuild(1), noManifest);
     },
     "Manifest hash did not match expected value"},
    {"record without release.xml",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       // The release folder stays but its record is gone, so the search fails at opening the
       // record rather than at parsing it.
       QFile::remove(releaseRecord(versionFromBuild(1)));
     },
     "Could not open: "},
    {"damaged record",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       // The record is cut off mid-attribute, so it is not well-formed XML.
       writeFile(releaseRecord(versionFromBuild(1)), "<Release version=");
     },
     "Found release is not installable"},
    {"record with a document type declaration",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       const QString record = QString::fromUtf8(readFile(releaseRecord(versionFromBuild(1))));
       // The declared entity is never used; the document type declaration alone makes the record
       // unreadable.
       writeFile(releaseRecord(versionFromBuild(1)), "<!DOCTYPE Release [<!ENTITY v \"x\">]>" + record.toUtf8());
     },
     "Found release is not installable"},
    {"record whose entity would expand to gigabytes",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       QByteArray record = readFile(releaseRecord(versionFromBuild(1)));
       // The closing tag becomes an open Notes element, so the expanding text sits inside it
       // before the suffix closes both elements.
       record.replace("</Release>", "<Notes>");
       writeFile(releaseRecord(versionFromBuild(1)), entityExpansion(record, "</Notes></Release>"));
     },
     "Found release is not installable"},
    {"record over its size cap",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       QByteArray record = readFile(releaseRecord(versionFromBuild(1)));
       // 2 << 20 is 2 MiB of spaces inside an XML comment. The record stays well-formed, so only
       // its size can make it fail.
       record.replace("</Release>", "<!--" + QByteArray(2 << 20, ' ') + "--></Release>");
       writeFile(releaseRecord(versionFromBuild(1)), record);
     },
     "Found release is not installable"},
    {"record with ninety thousand attributes on one element",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       QByteArray attributes;
       // Ninety thousand attributes on the Release element, each of the form aN="".
       for (int i = 0; i < 90000; ++i)
         attributes += " a" + QByteArray::number(i) + "=\"\"";
       QByteArray record = readFile(releaseRecord(versionFromBuild(1)));
       record.replace("<Release ", "<Release" + attributes + " ");
       writeFile(releaseRecord(versionFromBuild(1)), record);
     },
     "Found release is not installable"},
    {"record that is a FIFO",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       QFile::remove(releaseRecord(versionFromBuild(1)));
       // Opening a FIFO for reading blocks until a writer appears. The row expects a refusal, not
       // a hang.
       ASSERT_EQ(::mkfifo(QFile::encodeName(releaseRecord(versionFromBuild(1))).constData(), 0600), 0);
     },
     "Found release is not installable"},
    {"package that is a link to the right bytes elsewhere",
     [](UpdateInstallTest& t) {
       const QString package = t.cacheRelease(versionFromBuild(1), {});
       const QString elsewhere = t.root.filePath(QStringLiteral("elsewhere.exe"));
       ASSERT_TRUE(QFile::rename(package, elsewhere));
       // The link reaches bytes that still match the recorded hash, so only a refusal to follow
       // links rejects this package.
       ASSERT_TRUE(QFile::link(elsewhere, package));
     },
     "Found release is not installable"},
    {"record naming a file outside the packages folder",
     [](UpdateInstallTest& t) {
       t.cacheRelease(versionFromBuild(1), {});
       // The file really exists one level above the packages folder and its hash matches. Only the
       // ".." in fileName can get it refused.
       writeFile(packagesDir(versionFromBuild(1)).filePath("../outside.exe"), "package bytes");
       writeFile(releaseRecord(versionFromBuild(1)),
                 QStringLiteral("<Release version=\"%1\"><Package fileName=\"../outside.exe\" fileHash=\"%2\"/>"
                                "</Release>")
                   .arg(versionFromBuild(1), sha1Hex("package bytes"))
                   .toUtf8());
     },
     "Found release is not installable"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    cache.remove();
    row.prepare(*this);
    // The log is cleared after preparing, so only lines from this one search are checked.
    log.forget();
    EXPECT_TRUE(installer.findCachedRelease().isNull());
    EXPECT_TRUE(log.seen(QString::fromLatin1(row.line)));
  }
}

TEST_F(UpdateInstallTest, LaunchStartsAVerifiedCopyAndRemovesTheRecordFirst)
{
  const QString record = root.filePath(QStringLiteral("started"));
  CachedPackage package;
  package.bytes = recordingInstaller(record);
  const QString packagePath = cacheRelease(versionFromBuild(1), package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());

  log.forget();
  EXPECT_TRUE(installer.install(release));
  // The installer runs as a separate process, so the test waits up to ten seconds for its four
  // lines: mark, "$0", "/S" and "/D=...".
  ASSERT_TRUE(QTest::qWaitFor([&] { return recordedLines(record).size() == 4; }, 10000));
  const QStringList lines = recordedLines(record);
  // The first two lines are the mark and "$0". "$0" names the copy that ran, not the cached
  // package, so only the arguments are compared exactly.
  EXPECT_EQ(lines.mid(2),
            QStringList({QStringLiteral("/S"), QStringLiteral("/D=") + QDir::toNativeSeparators(applicationDir())}));
  // What started is a copy with the package's bytes, alone in a fresh folder only its owner reaches.
  const QStringList copies =
    QDir(updateDir(versionFromBuild(1))).entryList({QStringLiteral("installer-*")}, QDir::AllEntries | QDir::Hidden);
  // Hidden entries are included, so a second copy could not hide from this count.
  ASSERT_EQ(copies.size(), 1);
  const QDir folder(updateDir(versionFromBuild(1)).filePath(copies.front()));
  // The folder holds only the package, under its fileName.
  EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Setup.exe"});
  EXPECT_EQ(readFile(folder.filePath(QStringLiteral("Setup.exe"))), package.bytes);
  struct stat status = {};
  // lstat does not follow links, so a link put in place of the folder would fail the directory
  // check.
  ASSERT_EQ(::lstat(QFile::encodeName(folder.path()).constData(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Masking with 07777 keeps the permission and special bits. Exactly 0700 means the owner alone
  // has access and no setuid, setgid or sticky bit is set.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The release record is removed, while the cached package it named stays in place.
  EXPECT_FALSE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  EXPECT_TRUE(QFileInfo::exists(packagePath));
  for (const char* line : {"Install: ", "Arguments: [\"/S\",\"/D=", "Installing? true"})
  {
    EXPECT_TRUE(log.seen(QString::fromLatin1(line))) << line;
  }

  // Until a check writes its record again, the next start cannot open it.
  log.forget();
  // With the record removed by the install, the next search fails at opening it, not at verifying
  // the package.
  EXPECT_TRUE(installer.findCachedRelease().isNull());
  EXPECT_TRUE(log.seen(QStringLiteral("Could not open: ")));
}

TEST_F(UpdateInstallTest, AFolderSwappedBeforeTheStartStillStartsTheVerifiedBytes)
{
  const QString record = root.filePath(QStringLiteral("started"));
  CachedPackage package;
  package.bytes = recordingInstaller(record, "genuine");
  cacheRelease(versionFromBuild(1), package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());
  // The copy is owned by the test. It exposes the fresh folder and the path of the package inside
  // it.
  const std::unique_ptr<VerifiedCopy> copy = installer.copyVerifiedPackage(release);
  ASSERT_TRUE(copy);

  // Whoever may write the release folder renames the fresh folder away and plants a program of
  // their own under the copy's name.
  ASSERT_TRUE(QDir().rename(copy->folder(), copy->folder() + QStringLiteral(".away")));
  ASSERT_TRUE(writeFile(copy->path(), recordingInstaller(record, "planted")));
  // It is made executable, so starting by path would run it.
  ASSERT_EQ(::chmod(QFile::encodeName(copy->path()).constData(), 0755), 0);

  QFile manifest(packagesDir(versionFromBuild(1)).filePath(QStringLiteral("manifest.xml.bz2")));
  // The manifest file is only named, not opened.
  ASSERT_TRUE(installer.launchInstaller(*copy, manifest));
  ASSERT_TRUE(QTest::qWaitFor([&] { return recordedLines(record).size() >= 4; }, 10000));
  // The first line must carry the genuine mark. What runs is what the copy held when it was
  // verified, not whatever now sits at its path.
  EXPECT_EQ(recordedLines(record).value(0), QStringLiteral("genuine"));
  EXPECT_FALSE(recordedLines(record).contains(QStringLiteral("planted")));
}

TEST_F(UpdateInstallTest, OnlyRegularFilesWithinThePackageCapAreRead)
{
  constexpr qint64 cap = 4096;
  // The second argument caps package reads at 4096 bytes for this installer only; the fixture's
  // installer keeps its default.
  UpdateInstaller capped(nullptr, cap);
  struct Row
  {
    const char* name;
    std::function<void(UpdateInstallTest&)> prepare;
    bool installable;
    const char* line;
  };
  // Replaces a cached file with an empty FIFO. A failed ASSERT inside the lambda leaves only the
  // lambda, not the test.
  const auto replaceWithFifo = [](const QString& path) {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  };
  const Row rows[] = {
    {"package that is a FIFO", [&](UpdateInstallTest& t) { replaceWithFifo(t.cacheRelease(versionFromBuild(1), {})); },
     false, "File hash did not match expected value"},
    {"manifest that is a FIFO",
     [&](UpdateInstallTest& t) {
       CachedPackage package;
       package.manifest = "manifest";
       t.cacheRelease(versionFromBuild(1), package);
       replaceWithFifo(packagesDir(versionFromBuild(1)).filePath(QStringLiteral("manifest.xml.bz2")));
     },
     false, "Manifest hash did not match expected value"},
    {"package one byte over the cap, with its own hash",
     [&](UpdateInstallTest& t) {
       CachedPackage package;
       package.bytes = QByteArray(cap + 1, 'x');
       t.cacheRelease(versionFromBuild(1), package);
     },
     false, "File hash did not match expected value"},
    {"sparse package of 8 GiB",
     [&](UpdateInstallTest& t) {
       const QString path = t.cacheRelease(versionFromBuild(1), {});
       // truncate extends the file to 8 GiB without writing data. Its size alone must get it
       // rejected before any reading.
       ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), qint64(8) << 30), 0);
     },
     false, "File hash did not match expected value"},
    {"package at the cap",
     [&](UpdateInstallTest& t) {
       CachedPackage package;
       package.bytes = QByteArray(cap, 'x');
       t.cacheRelease(versionFromBuild(1), package);
     },
     true, "Found: "},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    cache.remove();  // each row its own cache
    row.prepare(*this);
    log.forget();
    EXPECT_EQ(capped.findCachedRelease().isNull(), !row.installable);
    EXPECT_TRUE(log.seen(QString::fromLatin1(row.line)));
    if (row.installable)
      continue;
    // The installation itself reads the files the same way, whatever it is handed.
    QDomDocument document;
    // The record is read straight from disk, so install gets an element that never passed through
    // findCachedRelease.
    ASSERT_TRUE(document.setContent(readFile(releaseRecord(versionFromBuild(1)))));
    EXPECT_FALSE(capped.install(document.documentElement()));
    // A refusal at verification leaves the record in place. A failed launch, by contrast, happens
    // after the record is removed.
    EXPECT_TRUE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  }
}

TEST_F(UpdateInstallTest, AProgramFileStartsLikeAScript)
{
  // A script runs through its interpreter, a program file by itself: both from the descriptor.
  CachedPackage package;
  package.bytes = readFile(QStringLiteral("/bin/true"));
  // Guards against a system where /bin/true cannot be read, which would otherwise cache an empty
  // package.
  ASSERT_FALSE(package.bytes.isEmpty());
  cacheRelease(versionFromBuild(1), package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());
  // install returns true once the program has started; nothing here waits for it to end.
  EXPECT_TRUE(installer.install(release));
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
  // The record was removed before the launch, and the failure does not restore it.
  EXPECT_FALSE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  // Only the packages folder is left, so the installer-* copy was deleted after the failed start.
  EXPECT_EQ(QDir(updateDir(versionFromBuild(1))).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"packages"})
    << "the copy that did not start is gone";
}

TEST_F(UpdateInstallTest, AScriptIsStartedOnlyWhereItsInterpreterCanReadIt)
{
  // The kernel hands a script's interpreter the descriptor's path: a system without that folder
  // runs the interpreter, which then cannot open the script, after the exec has succeeded.
  const QString record = root.filePath(QStringLiteral("started"));
  // This folder does not exist.
  const QByteArray missing = QFile::encodeName(root.filePath(QStringLiteral("no-descriptors")));
  // This folder holds a script of its own under each descriptor number. A start that looks a
  // descriptor up here reaches one of them instead of the copy.
  const QByteArray planted = QFile::encodeName(root.filePath(QStringLiteral("planted")));
  struct Row
  {
    const char* name;
    QByteArray bytes;
    QByteArray descriptorFolder;
    bool starts;
  };
  const Row rows[] = {
    {"script, descriptor folder missing", recordingInstaller(record), missing, false},
    {"script, another file under the descriptor's number", recordingInstaller(record), planted, false},
    {"script, the system's descriptor folder", recordingInstaller(record), "/dev/fd", true},
    {"program file, descriptor folder missing", readFile(QStringLiteral("/bin/true")), missing, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    cache.remove();
    QFile::remove(record);
    // Every number a copy's descriptor may get leads to a file of its own there.
    QDir().mkpath(QFile::decodeName(planted));
    // 3 is the first number after standard input, output and error. Numbers up to 63 cover what a
    // copy's descriptor may get in this process.
    for (int fd = 3; fd < 64; ++fd)
      ASSERT_TRUE(writeFile(QFile::decodeName(planted + '/' + QByteArray::number(fd)), "#!/bin/sh\n"));
    CachedPackage package;
    package.bytes = row.bytes;
    ASSERT_FALSE(package.bytes.isEmpty());
    cacheRelease(versionFromBuild(1), package);
    // A fresh installer per row keeps each row's descriptor folder from reaching the next row.
    UpdateInstaller checked;
    checked.setDescriptorFolder(row.descriptorFolder);
    const QDomElement release = checked.findCachedRelease();
    ASSERT_FALSE(release.isNull());
    log.forget();
    EXPECT_EQ(checked.install(release), row.starts);
    // The refusal names the folder with a trailing slash, and it must be logged exactly when the
    // row does not start.
    EXPECT_EQ(log.seen(QStringLiteral("its interpreter cannot read it from ") +
                       QFile::decodeName(row.descriptorFolder) + QLatin1Char('/')),
              !row.starts);
    EXPECT_TRUE(log.seen(QString::fromLatin1(row.starts ? "Installing? true" : "Installing? false")));
    // Only scripts write the record; /bin/true writes nothing to wait for.
    if (row.starts && row.bytes.startsWith("#!"))
    {
      EXPECT_TRUE(QTest::qWaitFor([&] { return recordedLines(record).size() == 4; }, 30000));
    }
    if (!row.starts)
    {
      // No record means neither the copy nor a planted script ran.
      EXPECT_FALSE(QFileInfo::exists(record)) << "nothing ran";
      EXPECT_EQ(QDir(updateDir(versionFromBuild(1))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                QStringList{"packages"})
        << "the copy that did not start is gone";
    }
  }
}

TEST_F(UpdateInstallTest, TheInstallerThatStartsHoldsTheBytesThatWereHashed)
{
  // Another writer keeps renaming a different program over the package while the installs run.
  const QString record = root.filePath(QStringLiteral("started"));
  const QByteArray genuine = recordingInstaller(record, "genuine");
  const QByteArray other = recordingInstaller(record, "other");
  const QString version = versionFromBuild(1);
  CachedPackage package;
  package.bytes = genuine;
  const QString packagePath = cacheRelease(version, package);
  const QByteArray path = QFile::encodeName(packagePath);
  // Both programs live outside the cache and are made executable, so either one could run if it
  // were started by path.
  const QByteArray genuinePath = QFile::encodeName(root.filePath(QStringLiteral("genuine")));
  const QByteArray otherPath = QFile::encodeName(root.filePath(QStringLiteral("other")));
  const QByteArray swapPath = path + ".swap";
  ASSERT_TRUE(writeFile(QFile::decodeName(genuinePath), genuine));
  ASSERT_TRUE(writeFile(QFile::decodeName(otherPath), other));
  ASSERT_EQ(::chmod(genuinePath.constData(), 0755), 0);
  ASSERT_EQ(::chmod(otherPath.constData(), 0755), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each pass hard-links one program to a spare name, then renames it over the package. The
    // package path flips between the two programs, and each switch happens in one step.
    for (bool useOther = true; !stop; useOther = !useOther)
    {
      ::unlink(swapPath.constData());
      if (::link(useOther ? otherPath.constData() : genuinePath.constData(), swapPath.constData()) == 0)
        ::rename(swapPath.constData(), path.constData());
    }
  });
  int started = 0;
  for (int attempt = 0; attempt < 30; ++attempt)
  {
    // Each install removes the record, so it is written again before every attempt, always with
    // the hash of the genuine bytes.
    ASSERT_TRUE(writeFile(releaseRecord(version), releaseRecordText(version, sha1Hex(genuine))));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(readFile(releaseRecord(version))));
    // Attempts that copied the other program fail verification and are not counted.
    if (installer.install(document.documentElement()))
      ++started;
  }
  stop = true;
  swapper.join();
  // With no start at all, the check of the lines below would prove nothing.
  ASSERT_GT(started, 0) << "no install started, so nothing was shown";

  // Every start wrote its line; none of them came from the other program.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recordedLines(record).size() >= started * 4; }, 20000));
  const QStringList lines = recordedLines(record);
  // Exactly four lines per start: no start was lost and none ran twice.
  EXPECT_EQ(lines.size(), started * 4);
  EXPECT_FALSE(lines.contains(QStringLiteral("other"))) << "a program whose bytes were never checked ran";
}

TEST_F(UpdateInstallTest, ManagerInstallsUnlessDisabledAndWithoutAServiceAddress)
{
  const QString record = root.filePath(QStringLiteral("started"));
  CachedPackage package;
  package.bytes = recordingInstaller(record);
  cacheRelease(versionFromBuild(1), package);
  const auto settings = makeSettings();

  // With the updater disabled by the debug setting, the manager neither installs nor touches the
  // record.
  settings->set(QStringLiteral("debug/disableUpdater"), true);
  {
    // An empty service address is passed, so this manager never checks.
    UpdateManager manager(QString(), settings);
    log.forget();
    EXPECT_FALSE(manager.installCachedUpdate());
    EXPECT_TRUE(log.seen(QStringLiteral("Looking for cached update")));
    EXPECT_TRUE(log.seen(QStringLiteral("Disabled by debug setting")));
    EXPECT_TRUE(QFileInfo::exists(releaseRecord(versionFromBuild(1))));
  }

  settings->set(QStringLiteral("debug/disableUpdater"), false);
  UpdateManager manager(QString(), settings);
  // With no service address the manager does not check, yet it still installs what is cached.
  EXPECT_FALSE(manager.isChecking());
  EXPECT_TRUE(manager.installCachedUpdate());
  // The record file only exists once the started script has appended to it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 10000));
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
  // Build 0 with a suffix is the running build. It counts as one of the old folders and, as the
  // first row shows, as the newest of them.
  const QString own = versionFromBuild(0, QStringLiteral("own"));
  const Row rows[] = {
    {"five old",
     {versionFromBuild(-4), versionFromBuild(-1), own, versionFromBuild(-3), versionFromBuild(-2)},
     {versionFromBuild(-2), versionFromBuild(-1), own},
     false},
    {"three old and newer ones",
     {versionFromBuild(-2), versionFromBuild(-1), own, versionFromBuild(1), versionFromBuild(2)},
     {versionFromBuild(-2), versionFromBuild(-1), own, versionFromBuild(1), versionFromBuild(2)},
     true},
    {"a name that is no version counts as the oldest",
     {QStringLiteral("junk"), versionFromBuild(-3), versionFromBuild(-2), versionFromBuild(-1)},
     {versionFromBuild(-3), versionFromBuild(-2), versionFromBuild(-1)},
     false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    cache.remove();
    for (const QString& folder : row.folders)
      cacheRelease(folder, {});
    // An empty service address and empty settings are passed; cleanup needs neither.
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
  // Builds -5, -3, -2 and -1 are cached as real folders. The link added in place of -4 makes five
  // old folders.
  for (int delta : {-5, -3, -2, -1})
    cacheRelease(versionFromBuild(delta), {});
  const QString link = updateDir(versionFromBuild(-4)).path();
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

  UpdateManager(QString(), {}).cleanupCachedUpdates();
  // The link is removed as a link, and the folder it points to keeps its file.
  EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the linked folder was one of the two oldest";
  EXPECT_EQ(readFile(target + "/keep.txt"), "keep");

  // The link is made again, and a stray file is added. clearCache must remove both, leaving even
  // entries listed only under QDir::System gone, without reaching through the link.
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  ASSERT_TRUE(writeFile(updatesDir().filePath(QStringLiteral("stray.txt")), "x"));
  EXPECT_TRUE(installer.clearCache());
  EXPECT_TRUE(updatesDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  EXPECT_EQ(readFile(target + "/keep.txt"), "keep");
}

TEST_F(UpdateInstallTest, AnEmptyCachePathRemovesNothing)
{
  // With no child row, the test hands its row name and an empty DORV_CACHE_DIR to runInChild and
  // only checks that the child passed. The checks below run in the child.
  if (childRow().isEmpty())
  {
    EXPECT_TRUE(runInChild(QStringLiteral("empty cache path"), {{"DORV_CACHE_DIR", QByteArray()}}));
    return;
  }
  // "updates" in the current folder is what an empty cache path would name.
  const QString current = QDir::currentPath();
  // The current folder becomes the test root, so "updates" resolves inside it.
  ASSERT_TRUE(QDir::setCurrent(root.path()));
  for (int delta : {-5, -4, -3, -2, -1})
    ASSERT_TRUE(writeFile(QStringLiteral("updates/%1/release.xml").arg(versionFromBuild(delta)), "x"));
  UpdateManager(QString(), {}).cleanupCachedUpdates();
  // clearCache reports failure, and neither it nor the cleanup removes any of the five folders.
  EXPECT_FALSE(installer.clearCache());
  EXPECT_EQ(QDir(QStringLiteral("updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 5);
  QDir::setCurrent(current);
}
