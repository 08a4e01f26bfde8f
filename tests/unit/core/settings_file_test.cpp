// The settings file as the store meets it on disk: links, things that are not files, a
// byte-order mark, modes, deletion while running, failing writes and a lock that stays taken.
#include "settings_fixture.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace
{
mode_t modeOf(const QString& path)
{
  struct stat status = {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// The store opened on storageIniPath(), the fixture's file, as main opens it.
std::unique_ptr<Settings> openProgramsFile()
{
  return std::make_unique<Settings>(QStringList{QStringLiteral("DorvTaldo")}, nullptr);
}
}  // namespace

class SettingsFile : public SettingsFileTest
{
protected:
  void SetUp() override
  {
    SettingsFileTest::SetUp();
    useProgramsFile();
  }
  QString folder() const { return QFileInfo(iniPath()).path(); }
};

// Anything in the file's place that is not a regular file, or a link to one, is refused: the
// store runs on its values in memory, says so once, and leaves the thing as it was.
TEST_F(SettingsFile, RefusesWhatIsNotARegularFile)
{
  struct Row
  {
    const char* name;
    std::function<void(const QString& path, const QString& folder)> make;
    mode_t type;  // what must still be in the file's place afterwards
  };
  const std::vector<Row> rows = {
    {"link to a device", [](const QString& p, const QString&) { ::symlink("/dev/null", QFile::encodeName(p)); },
     S_IFLNK},
    {"link to a FIFO",
     [](const QString& p, const QString& f) {
       ::mkfifo(QFile::encodeName(f + "/fifo"), 0600);
       ::symlink(QFile::encodeName(f + "/fifo"), QFile::encodeName(p));
     },
     S_IFLNK},
    {"link to a folder",
     [](const QString& p, const QString& f) {
       QDir().mkpath(f + "/folder");
       ::symlink(QFile::encodeName(f + "/folder"), QFile::encodeName(p));
     },
     S_IFLNK},
    {"link loop", [](const QString& p, const QString&) { ::symlink(QFile::encodeName(p), QFile::encodeName(p)); },
     S_IFLNK},
    {"FIFO", [](const QString& p, const QString&) { ::mkfifo(QFile::encodeName(p), 0600); }, S_IFIFO},
    {"folder", [](const QString& p, const QString&) { QDir().mkpath(p); }, S_IFDIR},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    settingsFolder.reset();
    const QString path = iniPath();
    row.make(path, folder());
    EXPECT_FALSE(Settings::prepareFileForReading(path));
    const TestLog::Tail log = TestLog::instance().tail();
    {
      auto settings = openProgramsFile();
      settings->set(QStringLiteral("ui/keepOnTop"), 2);
      EXPECT_EQ(settings->get(QStringLiteral("ui/keepOnTop")), QVariant(2));
      EXPECT_EQ(settings->get(QStringLiteral("version")), QVariant(1));
    }
    EXPECT_EQ(modeOf(path) & S_IFMT, row.type);
    EXPECT_EQ(QFileInfo(QStringLiteral("/dev/null")).isFile(), false);
    EXPECT_THAT(log.text().toStdString(), HasSubstr("Refusing the settings file " + path.toStdString()));
    EXPECT_EQ(log.text().count(QStringLiteral("[ERROR]")), 1) << log.text().toStdString();
  }
}

// A link to a regular file is followed: the target takes the writes and keeps its own mode, and
// the link stays a link.
TEST_F(SettingsFile, FollowsALinkToARegularFileAndKeepsTheTargetsMode)
{
  const QString target = m_dir.filePath(QStringLiteral("elsewhere.ini"));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("version=1\n[ui]\nscreen=TV\n");
  file.close();
  ASSERT_EQ(::chmod(QFile::encodeName(target), 0640), 0);
  QDir().mkpath(folder());
  ASSERT_EQ(::symlink(QFile::encodeName(target), QFile::encodeName(iniPath())), 0);

  {
    auto settings = openProgramsFile();
    EXPECT_EQ(settings->get(QStringLiteral("ui/screen")), QVariant(QStringLiteral("TV")));
    settings->set(QStringLiteral("ui/keepOnTop"), 1);
  }
  EXPECT_EQ(modeOf(iniPath()) & S_IFMT, mode_t(S_IFLNK));
  EXPECT_EQ(modeOf(target) & 07777, mode_t(0640));
  QSettings written(target, QSettings::IniFormat);
  EXPECT_EQ(written.value(QStringLiteral("ui/keepOnTop")).toInt(), 1);
  EXPECT_EQ(written.value(QStringLiteral("ui/screen")).toString(), QStringLiteral("TV"));
}

TEST_F(SettingsFile, AByteOrderMarkIsNotDamage)
{
  writeIni("\xEF\xBB\xBFversion=1\n[ui]\nkeepOnTop=2\nscreen=TV\n");
  ASSERT_TRUE(Settings::prepareFileForReading(iniPath()));
  EXPECT_FALSE(readIni().startsWith("\xEF\xBB\xBF"));
  writeIni("\xEF\xBB\xBFversion=1\n[ui]\nkeepOnTop=2\nscreen=TV\n");
  const TestLog::Tail log = TestLog::instance().tail();
  // The caller read the file with its mark, as main may have.
  auto settings = open();
  EXPECT_EQ(settings->get(QStringLiteral("version")), QVariant(1));
  EXPECT_EQ(settings->get(QStringLiteral("ui/keepOnTop")), QVariant(2));
  EXPECT_EQ(settings->get(QStringLiteral("ui/screen")), QVariant(QStringLiteral("TV")));
  EXPECT_FALSE(log.text().contains(QStringLiteral("Restoring defaults")));
}

// Every write leaves the file whole, 0600 and with its version, also after it was deleted while
// the store ran; a burst of changes loses none of them.
TEST_F(SettingsFile, EveryWriteIsWholePrivateAndVersioned)
{
  writeIni("version=1\n[web]\ntoken=secret\n");
  ::chmod(QFile::encodeName(iniPath()), 0644);
  {
    auto settings = open();
    EXPECT_EQ(modeOf(iniPath()) & 07777, mode_t(0600));
    ASSERT_TRUE(QFile::remove(iniPath()));
    for (int i = 0; i < 20000; ++i)
      settings->set(QStringLiteral("web/item%1").arg(i), i);
  }
  EXPECT_EQ(modeOf(iniPath()) & 07777, mode_t(0600));
  const auto values = fileValues();
  EXPECT_EQ(values.value(QStringLiteral("version")).toInt(), 1);
  EXPECT_EQ(values.value(QStringLiteral("web/token")).toString(), QStringLiteral("secret"));
  EXPECT_EQ(values.size(), 20002);
  EXPECT_EQ(values.value(QStringLiteral("web/item19999")).toInt(), 19999);
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("dorv.ini")});
}

// The status logged is that of each write: failures are reported once, and the first write that
// succeeds afterwards says so.
TEST_F(SettingsFile, EachWriteHasItsOwnStatus)
{
  writeIni("version=1\n");
  auto settings = open();
  TestLog& log = TestLog::instance();
  log.forget();
  ASSERT_TRUE(QDir(folder()).removeRecursively());
  settings->set(QStringLiteral("web/a"), 1);
  ASSERT_TRUE(log.waitForLine({QStringLiteral("Could not write the settings file")}, 10000));
  settings->set(QStringLiteral("web/b"), 2);
  ASSERT_TRUE(QDir().mkpath(folder()));
  settings->set(QStringLiteral("web/c"), 3);
  ASSERT_TRUE(log.waitForLine({QStringLiteral("is written again")}, 10000));
  settings.reset();
  EXPECT_EQ(log.seen(QStringLiteral("Could not write")), true);
  EXPECT_EQ(fileValues().value(QStringLiteral("web/b")).toInt(), 2);
  EXPECT_EQ(fileValues().value(QStringLiteral("web/c")).toInt(), 3);
}

// A folder in the place of QSettings' lock file never holds the writes up for long: reported
// once, and the file is written without the lock.
TEST_F(SettingsFile, ALockThatStaysTakenIsReportedAndTheWriteGoesOn)
{
  writeIni("version=1\n");
  ASSERT_TRUE(QDir().mkpath(iniPath() + QStringLiteral(".lock")));
  const TestLog::Tail log = TestLog::instance().tail();
  {
    auto settings = open();
    settings->set(QStringLiteral("web/a"), 1);
    settings->set(QStringLiteral("web/b"), 2);
  }
  EXPECT_EQ(fileValues().value(QStringLiteral("web/b")).toInt(), 2);
  EXPECT_EQ(log.text().count(QStringLiteral("stays taken; writing without it")), 1) << log.text().toStdString();
}
