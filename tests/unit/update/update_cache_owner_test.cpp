// A cached release is used only when no other account can have written it: every folder from the
// cache folder down and every file read there belong to the running user and are writable by
// nobody else. Removal and the installer's start never follow what another account put in place.

#include "update_fixture.h"

#include "update/UpdateInstaller.h"

#include <QDomDocument>
#include <QDomElement>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

DORV_GUARD_ERROR_LINES();

namespace
{
// The unprivileged account that stands for "another account"; only root can hand files to it.
constexpr uid_t kOtherAccount = 65534;

QByteArray pathBytes(const QString& path)
{
  return QFile::encodeName(path);
}

void giveAway(const QString& path)
{
  ASSERT_EQ(::lchown(pathBytes(path).constData(), kOtherAccount, kOtherAccount), 0) << path.toStdString();
}

void setMode(const QString& path, mode_t mode)
{
  ASSERT_EQ(::chmod(pathBytes(path).constData(), mode), 0) << path.toStdString();
}

// A package that appends the path of every descriptor it holds above 2, "<number> <target>" a
// line, to record.
QByteArray descriptorRecordingInstaller(const QString& record)
{
  return "#!/bin/sh\nls -l /proc/self/fd >> '" + pathBytes(record) + "'\necho done >> '" + pathBytes(record) + "'\n";
}
}  // namespace

class UpdateCacheOwnerTest : public UpdateCacheTest
{
protected:
  void SetUp() override
  {
    UpdateCacheTest::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "another account's files need root to be made";
  }

  UpdateInstaller installer;
  const QString version = versionFromBuild(1);
};

TEST_F(UpdateCacheOwnerTest, AReleaseAnotherAccountCouldWriteIsRefused)
{
  // The search refuses the release; the installation, handed the release that the record names,
  // refuses it too where it reads the folders and files itself (the record only the search reads).
  struct Row
  {
    const char* name;
    std::function<void(const QString& package)> prepare;
    QString refused;  // the folder or file the refusal names; empty where a hash check refuses
    const char* why = "File hash did not match expected value";
    bool installRefuses = true;
  };
  const QString release = updateDir(version).path();
  const QString packages = packagesDir(version).path();
  const QString record = releaseRecord(version);
  const std::vector<Row> rows = {
    {"release folder 0777 holding another account's record and package",
     [&](const QString& package) {
       setMode(release, 0777);
       giveAway(release);
       giveAway(record);
       giveAway(package);
     },
     release},
    {"release folder writable by all", [&](const QString&) { setMode(release, 0777); }, release},
    {"release folder writable by its group", [&](const QString&) { setMode(release, 0775); }, release},
    {"updates folder writable by all", [&](const QString&) { setMode(updatesDir().path(), 0777); },
     updatesDir().path()},
    {"cache folder writable by all", [&](const QString&) { setMode(cache.path(), 0777); }, cacheDir()},
    {"packages folder of another account", [&](const QString&) { giveAway(packages); }, packages},
    {"record of another account", [&](const QString&) { giveAway(record); }, record, nullptr, false},
    {"record writable by all", [&](const QString&) { setMode(record, 0666); }, record, nullptr, false},
    {"record linked to another account's file",
     [&](const QString&) {
       const QString elsewhere = root.filePath(QStringLiteral("record.xml"));
       ASSERT_TRUE(QFile::rename(record, elsewhere));
       giveAway(elsewhere);
       ASSERT_TRUE(QFile::link(elsewhere, record));
     },
     record, nullptr, false},
    {"package of another account", [&](const QString& package) { giveAway(package); }, QString()},
    {"manifest writable by all",
     [&](const QString&) { setMode(QDir(packages).filePath(QStringLiteral("manifest.xml.bz2")), 0666); }, QString(),
     "Manifest hash did not match expected value"},
  };
  // One refusal, and it names what was refused.
  const auto expectRefusalOf = [](const QStringList& lines, const QString& refused) {
    const QStringList refusals = lines.filter(QStringLiteral("it is not this user's alone"));
    EXPECT_EQ(refusals.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(refusals.value(0).endsWith(QStringLiteral("Refusing %1: it is not this user's alone").arg(refused)))
      << refusals.value(0).toStdString();
  };
  const QString started = root.filePath(QStringLiteral("started"));
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    cache.remove();
    QFile::remove(started);
    CachedPackage package;
    package.manifest = "manifest";
    package.bytes = "#!/bin/sh\necho started >> '" + pathBytes(started) + "'\n";
    const QString packagePath = cacheRelease(version, package);
    const QByteArray recordText = readFile(record);
    row.prepare(packagePath);
    log.forget();
    EXPECT_TRUE(installer.findCachedRelease().isNull());
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter(QStringLiteral("Found release is not installable")).size(), 1);
    if (row.refused.isEmpty())
    {
      EXPECT_FALSE(lines.filter(QString::fromLatin1(row.why)).isEmpty());
    }
    else
    {
      expectRefusalOf(lines, row.refused);
    }
    if (row.installRefuses)
    {
      QDomDocument document;
      ASSERT_TRUE(document.setContent(recordText));
      log.forget();
      EXPECT_FALSE(installer.install(document.documentElement()));
      // The installation names the same folder, whichever step of its own walk refused it.
      if (!row.refused.isEmpty())
        expectRefusalOf(log.lines(), row.refused);
      EXPECT_TRUE(QFileInfo::exists(record)) << "the record stays for a release that is not installed";
      EXPECT_FALSE(QFileInfo::exists(started)) << "nothing was started";
    }
    setMode(cache.path(), 0700);
  }
}

TEST_F(UpdateCacheOwnerTest, ALinkedRecordOfThisUsersAloneStillCounts)
{
  cacheRelease(version, {});
  const QString elsewhere = updatesDir().filePath(QStringLiteral("record.xml"));
  ASSERT_TRUE(QFile::rename(releaseRecord(version), elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, releaseRecord(version)));
  EXPECT_FALSE(installer.findCachedRelease().isNull());
}

TEST_F(UpdateCacheOwnerTest, ARecordThatIsAFifoNeverHoldsTheSearch)
{
  for (const bool linked : {false, true})
  {
    SCOPED_TRACE(linked ? "linked to a FIFO" : "a FIFO");
    cache.remove();
    cacheRelease(version, {});
    const QString fifo = linked ? updatesDir().filePath(QStringLiteral("fifo")) : releaseRecord(version);
    ASSERT_TRUE(QFile::remove(releaseRecord(version)));
    ASSERT_EQ(::mkfifo(pathBytes(fifo).constData(), 0600), 0);
    if (linked)
    {
      ASSERT_TRUE(QFile::link(fifo, releaseRecord(version)));
    }
    log.forget();
    // No writer ever comes: a search that waited for one would never return.
    EXPECT_TRUE(installer.findCachedRelease().isNull());
    EXPECT_TRUE(log.seen(QStringLiteral("Found release is not installable")));
  }
}

TEST_F(UpdateCacheOwnerTest, ACopyWhoseReleaseFolderWasSwappedForALinkIsRemovedWhereItLies)
{
  cacheRelease(version, {});
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());
  std::unique_ptr<VerifiedCopy> copy = installer.copyVerifiedPackage(release);
  ASSERT_TRUE(copy);
  const QString copyName = QFileInfo(copy->folder()).fileName();

  // Whoever could write the updates folder moves the release folder away and links its name to a
  // folder elsewhere that holds a folder of the copy's name.
  const QString outside = root.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(writeFile(outside + QLatin1Char('/') + copyName + QStringLiteral("/keep.txt"), "keep"));
  const QString away = updatesDir().filePath(QStringLiteral("away"));
  ASSERT_TRUE(QDir().rename(updateDir(version).path(), away));
  ASSERT_TRUE(QFile::link(outside, updateDir(version).path()));

  copy.reset();
  EXPECT_EQ(readFile(outside + QLatin1Char('/') + copyName + QStringLiteral("/keep.txt")), "keep");
  EXPECT_FALSE(QFileInfo::exists(away + QLatin1Char('/') + copyName)) << "the copy itself is gone";
}

TEST_F(UpdateCacheOwnerTest, TheInstallerHoldsNoDescriptorAboveTwoButItsOwn)
{
  // What another thread opens without close-on-exec while the installer starts (a library's
  // pipes, a socket) must not reach it.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);

  const QString record = root.filePath(QStringLiteral("descriptors"));
  CachedPackage package;
  package.bytes = descriptorRecordingInstaller(record);
  cacheRelease(version, package);
  const QDomElement release = installer.findCachedRelease();
  ASSERT_FALSE(release.isNull());
  EXPECT_TRUE(installer.install(release));
  ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(record).endsWith("done\n"); }, 30000));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(socket);

  // "<mode> ... <number> -> <target>": 0 to 2 are inherited as they are; above them only the
  // installer's own file (a script's interpreter reads it there) and the listing's own folder.
  int above = 0;
  for (const QString& line : QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts))
  {
    const qsizetype arrow = line.indexOf(QStringLiteral(" -> "));
    if (arrow < 0)
      continue;
    const int number = line.left(arrow).section(QLatin1Char(' '), -1).toInt();
    const QString target = line.mid(arrow + 4);
    if (number <= 2)
      continue;
    ++above;
    EXPECT_TRUE(target.endsWith(QStringLiteral("/Setup.exe")) ||
                QRegularExpression(QStringLiteral("^/proc/\\d+/fd$")).match(target).hasMatch())
      << line.toStdString();
  }
  EXPECT_GE(above, 1) << "the listing shows its own folder";
}
