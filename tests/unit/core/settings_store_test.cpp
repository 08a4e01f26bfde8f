/*
 * Exercises the settings store through the fixture's open(), writeIni(), iniPath() and
 * fileValues(). Each test seeds the INI file or leaves it out, opens a store, acts on it, and then
 * checks what get() returns and what the file holds once the store is gone. Parameterised suites
 * cover start-up (versions, damaged copies, migration of ui/visibility), type conversion on read,
 * the command-line overlay for debug keys, the inspector port, sub-keys and removal. Many tests
 * close the store in an inner block before reading the file, because only then must every change
 * be on disk. Values are compared through typed(), which pairs the type name with the text.
 */
#include "settings_fixture.h"

#include "core/Paths.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>

#include <thread>

using namespace ::testing;

namespace
{
// Unset before main: only main may hand the web engine an inspector address.
const EnvironmentValue noInspector("QTWEBENGINE_REMOTE_DEBUGGING", std::nullopt);

// A value with its type name, so a test can tell the text "1" from the int 1.
std::string typed(const QVariant& value)
{
  // An absent key gives an invalid QVariant, printed as "invalid" so it can never match a present
  // value of any type.
  if (!value.isValid())
    return "invalid";
  // A null value prints as, for example, QString(null). This keeps a key that was never given a
  // value apart from one stored as empty text, which prints as QString().
  if (value.isNull())
    return QStringLiteral("%1(null)").arg(QString::fromLatin1(value.typeName())).toStdString();
  return QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString()).toStdString();
}

// Keeps only the permission bits, so 0600 compares equal whatever the file-type bits are. A failed
// stat returns 0, which matches no mode these tests expect.
mode_t modeOf(const QString& path)
{
  struct stat status = {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0)
    return 0;
  return status.st_mode & 0777;
}

// A new inode number means the path now names a different file. On a failed stat the
// zero-initialised status yields 0.
ino_t inodeOf(const QString& path)
{
  struct stat status = {};
  ::stat(QFile::encodeName(path).constData(), &status);
  return status.st_ino;
}
}  // namespace

// ---- start-up: defaults, damaged files, migration ----

struct StartCase
{
  const char* name;
  const char* fileText;  // nullptr: no file
  // Every key and value in the file after the store is closed, as fileValues() reports them.
  QMap<QString, QVariant> fileAfter;
  // Whether the log must contain the "Restoring defaults." line.
  bool restores;
};

class SettingsStartTest : public SettingsFileTest, public WithParamInterface<StartCase>
{
};

// With no file, an empty file or a file without version, the store leaves only version=1. A file
// that already has version=1 keeps its other keys. In all four cases get("version") reads back as
// int 1.
TEST_P(SettingsStartTest, KeepsAVersionedFileAndRestoresAnyOther)
{
  const StartCase& c = GetParam();
  if (c.fileText)
    writeIni(c.fileText);
  // The tail starts before open(), so only lines logged during this start-up are searched.
  const TestLog::Tail log = TestLog::instance().tail();
  {
    // The store is destroyed at the end of this block, before fileValues() reads the file.
    auto settings = open();
    EXPECT_EQ(typed(settings->get("version")), "int(1)");
  }
  EXPECT_EQ(fileValues(), c.fileAfter);
  EXPECT_EQ(log.text().contains("[Settings] Restoring defaults."), c.restores);
}

// The lambda turns each case name into the test name suffix, for example .../NoVersion.
INSTANTIATE_TEST_SUITE_P(
  Files, SettingsStartTest,
  Values(StartCase{"NoFile", nullptr, {{"version", "1"}}, true}, StartCase{"EmptyFile", "", {{"version", "1"}}, true},
         StartCase{"NoVersion", "[ui]\nkeepOnTop=2\n[web]\nitem=x\n", {{"version", "1"}}, true},
         StartCase{"Versioned", "[General]\nversion=1\n[web]\nitem=x\n", {{"version", "1"}, {"web/item", "x"}}, false}),
  [](const TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A file without version is first copied beside itself as dorv.ini.damaged-*, with the same bytes
// and mode 0600, and the log names that copy. Only then is the file replaced by one holding only
// version=1.
TEST_F(SettingsFileTest, DamagedFileIsKeptBesideBeforeDefaults)
{
  const QByteArray damaged = "[web]\ntoken=abc\nitem=x\n";
  writeIni(damaged);
  const TestLog::Tail log = TestLog::instance().tail();
  // Opening runs the start-up checks, and reset() releases the store at once so the folder can be
  // listed.
  open().reset();

  const QStringList copies =
    QDir(QFileInfo(iniPath()).path()).entryList(QStringList{"dorv.ini.damaged-*"}, QDir::Files);
  // Exactly one copy is expected after one damaged start.
  ASSERT_EQ(copies.size(), 1);
  const QString copy = QFileInfo(iniPath()).dir().filePath(copies.first());
  QFile file(copy);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), damaged);
  EXPECT_EQ(modeOf(copy), 0600u);
  EXPECT_THAT(log.text().toStdString(), HasSubstr("has no version; kept a copy of it as " + copy.toStdString()));
  EXPECT_EQ(fileValues(), (QMap<QString, QVariant>{{"version", "1"}}));

  // A second damage keeps the first copy.
  writeIni(damaged);
  open().reset();
  // A second damaged start adds a second copy rather than overwriting the first, so two copies
  // must get different names.
  EXPECT_EQ(QDir(QFileInfo(iniPath()).path()).entryList(QStringList{"dorv.ini.damaged-*"}, QDir::Files).size(), 2);
}

// The folder the store creates gets mode 0700 and the file gets 0600.
TEST_F(SettingsFileTest, FileAndNewFolderAreTheUsersOnly)
{
  {
    auto settings = open();
    settings->set("web/token", "secret");
  }
  EXPECT_EQ(modeOf(QFileInfo(iniPath()).path()), 0700u);
  EXPECT_EQ(modeOf(iniPath()), 0600u);

  // A file left readable by others is tightened.
  ::chmod(QFile::encodeName(iniPath()).constData(), 0644);
  // Opening alone, with no write, must bring a 0644 file back to 0600.
  open().reset();
  EXPECT_EQ(modeOf(iniPath()), 0600u);
}

TEST_F(SettingsFileTest, ChangesReplaceTheFileWhole)
{
  writeIni("[General]\nversion=1\n");
  // The inode before any write. A rewrite in place would keep this same number.
  const ino_t before = inodeOf(iniPath());
  {
    auto settings = open();
    settings->set("web/item", "x");
  }
  // Written to a new file renamed over the old one, never rewritten in place.
  EXPECT_NE(inodeOf(iniPath()), before);
  // After the rename no temporary file may remain, and hidden files are included in the listing.
  EXPECT_EQ(QDir(QFileInfo(iniPath()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dorv.ini"});
  EXPECT_EQ(fileValues().value("web/item"), "x");
}

struct MigrationCase
{
  // Raw text for ui/visibility in the file.
  const char* visibility;
  const char* windowStates;  // nullptr: absent
  // Expected ui/windowStates, both from get() and in the file afterwards.
  const char* statesAfter;
  const char* logLine;  // nullptr: no migration
};

class SettingsMigrationTest : public SettingsFileTest, public WithParamInterface<MigrationCase>
{
};

// Traced from the cases: visibility 5 gives windowStates 4, 4 gives 2, and 2 or any unknown text
// gives 0. Only windowStates is added to the file. When windowStates is already present it is kept
// and nothing is logged as migrated.
TEST_P(SettingsMigrationTest, VisibilityBecomesWindowStates)
{
  const MigrationCase& c = GetParam();
  QByteArray text = QByteArray("[General]\nversion=1\n[ui]\nvisibility=") + c.visibility + "\n";
  if (c.windowStates)
    text += QByteArray("windowStates=") + c.windowStates + "\n";
  writeIni(text);
  const TestLog::Tail log = TestLog::instance().tail();
  {
    auto settings = open();
    EXPECT_EQ(settings->get("ui/windowStates").toString().toStdString(), c.statesAfter);
  }
  const auto values = fileValues();
  EXPECT_EQ(values.value("ui/windowStates").toString().toStdString(), c.statesAfter);
  // The old key stays in the file exactly as it was written.
  EXPECT_EQ(values.value("ui/visibility").toString().toStdString(), c.visibility);
  if (c.logLine)
    EXPECT_THAT(log.text().toStdString(), HasSubstr(c.logLine));
  else
    EXPECT_THAT(log.text().toStdString(), Not(HasSubstr("Migrated")));
}

// The last case already has windowStates=1, so the expected 1 comes from the file, not from
// visibility 5.
INSTANTIATE_TEST_SUITE_P(
  Visibilities, SettingsMigrationTest,
  Values(MigrationCase{"5", nullptr, "4",
                       "[Settings] Migrated ui/visibility=5 (FullScreen) to ui/windowStates=4 (WindowFullScreen)"},
         MigrationCase{"4", nullptr, "2",
                       "[Settings] Migrated ui/visibility=4 (Maximized) to ui/windowStates=2 (WindowMaximized)"},
         MigrationCase{"2", nullptr, "0",
                       "[Settings] Migrated ui/visibility=2 (Windowed) to ui/windowStates=0 (WindowNoState)"},
         MigrationCase{"x", nullptr, "0",
                       "[Settings] Migrated ui/visibility=x (Unknown) to ui/windowStates=0 (WindowNoState)"},
         MigrationCase{"5", "1", "1", nullptr}));

// ---- reads: conversion and the command-line overlay ----

struct ConversionCase
{
  const char* stored;  // the raw text in the file
  // typed() form of get() after the file is opened.
  std::string expected;
};

class SettingsConversionTest : public SettingsFileTest, public WithParamInterface<ConversionCase>
{
};

// File text becomes int only when it fits in 32 bits, and bool only for lowercase true or false.
// Anything else stays QString: 2147483647 reads as int, but 2147483648, True and 0.8 stay text.
TEST_P(SettingsConversionTest, FileTextComesBackConverted)
{
  writeIni(QByteArray("[General]\nversion=1\n[test]\nvalue=") + GetParam().stored + "\n");
  // open() returns a temporary that lives until the end of the full expression, so get() runs on a
  // live store.
  EXPECT_EQ(typed(open()->get("test/value")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, SettingsConversionTest,
                         Values(ConversionCase{"9222", "int(9222)"}, ConversionCase{"-2147483648", "int(-2147483648)"},
                                ConversionCase{"2147483647", "int(2147483647)"},
                                ConversionCase{"2147483648", "QString(2147483648)"},
                                ConversionCase{"3000000000", "QString(3000000000)"},
                                ConversionCase{"1700000000000", "QString(1700000000000)"},
                                ConversionCase{"99999999999999999999", "QString(99999999999999999999)"},
                                ConversionCase{"true", "bool(true)"}, ConversionCase{"false", "bool(false)"},
                                ConversionCase{"True", "QString(True)"}, ConversionCase{"0.8", "QString(0.8)"},
                                ConversionCase{"abc", "QString(abc)"}, ConversionCase{"", "QString()"}));

TEST_F(SettingsFileTest, ValuesSetDuringTheRunConvertByType)
{
  auto settings = open();
  const std::vector<std::pair<QVariant, std::string>> cases = {
    {true, "int(1)"},
    {false, "int(0)"},
    {0.8, "int(1)"},
    {-2.4, "int(-2)"},
    {3e9, "double(3e+09)"},
    {qlonglong(1700000000000), "qlonglong(1700000000000)"},
    {qulonglong(3000000000u), "qulonglong(3000000000)"},
    {QString("12"), "int(12)"},
    {QString("3000000000"), "QString(3000000000)"},
    {QStringList{"a", "b"}, "QStringList()"},
  };
  // Every case overwrites the same key, so each read sees only the value just set.
  for (const auto& [value, expected] : cases)
  {
    settings->set("test/value", value);
    EXPECT_EQ(typed(settings->get("test/value")), expected) << typed(value);
  }
  // A key never written reads as invalid, not as a null value.
  EXPECT_EQ(typed(settings->get("test/absent")), "invalid");
}

struct OverlayCase
{
  const char* key;
  const char* stored;  // nullptr: absent from the file
  // Arguments after the program name, passed to open().
  QStringList options;
  std::string expected;
};

class SettingsOverlayTest : public SettingsFileTest, public WithParamInterface<OverlayCase>
{
};

// A command-line option fills a debug key only when the file lacks it or stores it empty. A stored
// value, even false or a different port, wins. --web-inspector and --url accept a separate or an
// =-joined value. A debug key with no option reads QString(null), while ui/keepOnTop stays invalid
// even when other options are given.
TEST_P(SettingsOverlayTest, CommandLineFillsOnlyEmptyDebugKeys)
{
  const OverlayCase& c = GetParam();
  QByteArray text = "[General]\nversion=1\n";
  if (c.stored)
  {
    // For example, debug/url becomes section [debug] with key url. The keys here have exactly one
    // slash.
    const QList<QByteArray> parts = QByteArray(c.key).split('/');
    text += "[" + parts[0] + "]\n" + parts[1] + "=" + c.stored + "\n";
  }
  writeIni(text);
  EXPECT_EQ(typed(open(c.options)->get(c.key)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
  Keys, SettingsOverlayTest,
  Values(OverlayCase{"debug/disableSplash", nullptr, {"--disable-splash"}, "bool(true)"},
         OverlayCase{"debug/disableSplash", "", {"--disable-splash"}, "bool(true)"},
         OverlayCase{"debug/disableSplash", "false", {"--disable-splash"}, "bool(false)"},
         OverlayCase{"debug/disableSplash", nullptr, {}, "QString(null)"},
         OverlayCase{"debug/disableSystemDecoders", nullptr, {"--disable-system-decoders"}, "bool(true)"},
         OverlayCase{"debug/disableUpdater", "true", {}, "bool(true)"},
         OverlayCase{"debug/disableUpdater", nullptr, {"--disable-splash"}, "QString(null)"},
         OverlayCase{"debug/webInspectorPort", nullptr, {"--web-inspector", "9222"}, "int(9222)"},
         OverlayCase{"debug/webInspectorPort", nullptr, {"--web-inspector=9222"}, "int(9222)"},
         OverlayCase{"debug/webInspectorPort", "9333", {"--web-inspector", "9222"}, "int(9333)"},
         OverlayCase{"debug/updateChannel", nullptr, {"--update-channel", "4"}, "int(4)"},
         OverlayCase{"debug/updateChannel", nullptr, {}, "QString(null)"},
         OverlayCase{"debug/url", nullptr, {"--url", "http://127.0.0.1:1/a"}, "QString(http://127.0.0.1:1/a)"},
         OverlayCase{"debug/url", "file:///b", {"--url=http://127.0.0.1:1/a"}, "QString(file:///b)"},
         OverlayCase{"ui/keepOnTop", nullptr, {"--disable-splash", "-v", "3"}, "invalid"}));

// ---- the web inspector port ----

struct PortCase
{
  const char* stored;  // nullptr: absent
  QStringList options;
  // nullptr: webInspectorAddress must return no value.
  const char* address;  // nullptr: none
  // Expected log text. When empty, no line containing nspector may appear.
  const char* logLine;
};

class SettingsInspectorTest : public SettingsFileTest, public WithParamInterface<PortCase>
{
};

// main hands the address to the web engine through the environment before the first thread; the
// store only reports the port and never writes the environment.
TEST_P(SettingsInspectorTest, OnlyAWholePortReachesTheWebEngineOnLoopback)
{
  const PortCase& c = GetParam();
  QByteArray text = "[General]\nversion=1\n";
  if (c.stored)
    text += QByteArray("[debug]\nwebInspectorPort=") + c.stored + "\n";
  writeIni(text);
  // A separate QSettings on the same file, read before any store exists.
  const QSettings file(iniPath(), QSettings::IniFormat);
  // The first element stands in the program-name position of argv, ahead of the options.
  const std::optional<QString> address =
    Settings::webInspectorAddress(&file, QStringList{QStringLiteral("DorvTaldo")} + c.options);
  if (c.address)
    EXPECT_EQ(address, QString::fromLatin1(c.address));
  else
    EXPECT_EQ(address, std::nullopt);

  const TestLog::Tail log = TestLog::instance().tail();
  // Opening the store with the same options must log the port or its rejection. It must never set
  // the variable that noInspector cleared before main.
  open(c.options).reset();
  EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
  // An empty logLine means the log must not mention the inspector at all. "nspector" matches both
  // "Inspector" and "inspector".
  if (*c.logLine)
    EXPECT_THAT(log.text().toStdString(), HasSubstr(c.logLine));
  else
    EXPECT_THAT(log.text().toStdString(), Not(HasSubstr("nspector")));
}

// An unknown option, or --web-inspector without its value, makes the parse fail, so no address is
// returned and the test process keeps running. With a null settings pointer the port comes from
// the command line alone.
TEST(SettingsInspector, ACommandLineThatCannotBeParsedNamesNoAddressAndEndsNothing)
{
  EXPECT_EQ(Settings::webInspectorAddress(nullptr, {"DorvTaldo", "--no-such-option", "--web-inspector", "9222"}),
            std::nullopt);
  EXPECT_EQ(Settings::webInspectorAddress(nullptr, {"DorvTaldo", "--web-inspector"}), std::nullopt);
  EXPECT_EQ(Settings::webInspectorAddress(nullptr, {"DorvTaldo", "--web-inspector=9222"}), "127.0.0.1:9222");
}

// The store empties a file without "version": its port is not handed on either.
TEST_F(SettingsFileTest, AFileTheStoreEmptiesNamesNoInspectorAddress)
{
  writeIni("[debug]\nwebInspectorPort=9222\n");
  const QSettings file(iniPath(), QSettings::IniFormat);
  // The address helper treats a versionless file as empty, in line with what the store then does
  // to it.
  EXPECT_EQ(Settings::webInspectorAddress(&file, {"DorvTaldo"}), std::nullopt);
  EXPECT_TRUE(open()->get("debug/webInspectorPort").toString().isEmpty());
}

// Only whole ports from 1 to 65535 pass, and they always pair with 127.0.0.1. 0, 65536, -1,
// 9222.5, quoted host:port text and true are logged as ignored. A stored 9224 wins over
// --web-inspector 9223.
INSTANTIATE_TEST_SUITE_P(
  Ports, SettingsInspectorTest,
  Values(PortCase{"9222", {}, "127.0.0.1:9222", "[Settings] Web inspector port 9222"},
         PortCase{"1", {}, "127.0.0.1:1", "[Settings] Web inspector port 1"},
         PortCase{"65535", {}, "127.0.0.1:65535", "[Settings] Web inspector port 65535"},
         PortCase{nullptr, {"--web-inspector", "9223"}, "127.0.0.1:9223", "[Settings] Web inspector port 9223"},
         PortCase{nullptr, {}, nullptr, ""}, PortCase{"", {}, nullptr, ""},
         PortCase{"0", {}, nullptr, "Ignoring web inspector port 0"},
         PortCase{"65536", {}, nullptr, "Ignoring web inspector port 65536"},
         PortCase{"-1", {}, nullptr, "Ignoring web inspector port -1"},
         PortCase{"9222.5", {}, nullptr, "Ignoring web inspector port 9222.5"},
         PortCase{"\"0.0.0.0:9222\"", {}, nullptr, "Ignoring web inspector port 0.0.0.0:9222"},
         PortCase{"true", {}, nullptr, "Ignoring web inspector port true"},
         PortCase{"9224", {"--web-inspector", "9223"}, "127.0.0.1:9224", "[Settings] Web inspector port 9224"},
         PortCase{nullptr, {"--web-inspector", "0"}, nullptr, "Ignoring web inspector port 0"}));

// ---- writes ----

struct SubKeysCase
{
  const char* key;
  QStringList expected;
};

class SettingsSubKeysTest : public SettingsFileTest, public WithParamInterface<SubKeysCase>
{
};

// subKeys lists full relative paths below a key, sorted by code point, so HDMIPort comes before
// activateSource. A trailing slash is ignored, the prefix ce does not match the section cec, and
// an empty or bare-slash key lists nothing. In the INI text a\\b is the nested key a/b.
TEST_P(SettingsSubKeysTest, NamesBelowTheKeyInKeyOrder)
{
  writeIni("[General]\nversion=1\n[cec]\nactivateSource=true\nHDMIPort=2\n[cecx]\nother=1\n"
           "[web]\nb=1\na\\b=2\n");
  EXPECT_EQ(open()->subKeys(GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, SettingsSubKeysTest,
                         Values(SubKeysCase{"cec", {"HDMIPort", "activateSource"}},
                                SubKeysCase{"cec/", {"HDMIPort", "activateSource"}}, SubKeysCase{"web", {"a/b", "b"}},
                                SubKeysCase{"web/a", {"b"}}, SubKeysCase{"ce", {}}, SubKeysCase{"", {}},
                                SubKeysCase{"/", {}}));

// remove drops a key and everything below it but not keys that only share its prefix: removing
// web/a keeps web/ab and webx/d.
TEST_F(SettingsFileTest, RemoveTakesTheKeyWithItsSubKeys)
{
  writeIni("[General]\nversion=1\n[web]\na=1\nab=2\na\\b=3\na\\b\\c=4\n[webx]\nd=5\n");
  {
    auto settings = open();
    QSignalSpy changed(settings.get(), &Settings::onChanged);

    settings->remove("web/a");
    EXPECT_EQ(settings->subKeys("web"), QStringList{"ab"});

    // The trailing slash is dropped, so the second signal names web.
    settings->remove("web/");
    EXPECT_EQ(settings->subKeys("web"), QStringList{});
    EXPECT_EQ(typed(settings->get("webx/d")), "int(5)");

    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toString(), "web/a");
    EXPECT_EQ(changed[1][0].toString(), "web");
    // For a removal, the second signal argument holds an invalid QVariant.
    EXPECT_FALSE(changed[1][1].value<QVariant>().isValid());
  }
  // Both removals reach the file, which ends with only version and webx/d.
  EXPECT_EQ(fileValues(), (QMap<QString, QVariant>{{"version", "1"}, {"webx/d", "5"}}));
}

// Keys are normalised: repeated, leading and trailing slashes collapse, so web//a/ is stored as
// web/a. Reads normalise the same way, so web//a finds it again after reopening.
TEST_F(SettingsFileTest, KeysReadTheSameBeforeAndAfterARestart)
{
  writeIni("[General]\nversion=1\n[web]\nkeep=1\n");
  {
    auto settings = open();
    settings->set("web//a/", "x");
    settings->set("/web/b", "y");
    EXPECT_EQ(typed(settings->get("web/a")), "QString(x)");
    EXPECT_EQ(settings->subKeys("web"), (QStringList{"a", "b", "keep"}));

    // An empty key changes nothing, and above all does not empty the file.
    QSignalSpy changed(settings.get(), &Settings::onChanged);
    // Keys that reduce to nothing are ignored, neither changing the file nor emitting onChanged.
    settings->remove("");
    settings->remove("/");
    settings->set("//", "z");
    EXPECT_EQ(changed.size(), 0);
  }
  auto settings = open();
  EXPECT_EQ(typed(settings->get("web/a")), "QString(x)");
  EXPECT_EQ(typed(settings->get("web//a")), "QString(x)");
  EXPECT_EQ(settings->subKeys("web"), (QStringList{"a", "b", "keep"}));
}

// A value set on this thread must be readable from another thread as soon as set() returns. The
// test also expects exactly one onChanged naming ui/keepOnTop, with no event loop run.
TEST_F(SettingsFileTest, SetIsSeenAtOnceFromAnotherThreadAndSignalledOnTheCaller)
{
  auto settings = open();
  QSignalSpy changed(settings.get(), &Settings::onChanged);
  QVariant seen;
  std::thread reader;
  {
    // Settings::Always reads back as int 2.
    settings->set("ui/keepOnTop", Settings::Always);
    reader = std::thread([&] { seen = settings->get("ui/keepOnTop"); });
    reader.join();
  }
  EXPECT_EQ(typed(seen), "int(2)");
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toString(), "ui/keepOnTop");
}

// restoreDefaults clears every cached and stored key, including [General] keys such as renderer,
// and leaves only version=1. onDefaultsRestored is emitted once.
TEST_F(SettingsFileTest, RestoreDefaultsEmptiesCacheAndFile)
{
  writeIni("[General]\nversion=1\nrenderer=software\n[web]\na=1\n");
  {
    auto settings = open();
    QSignalSpy restored(settings.get(), &Settings::onDefaultsRestored);
    settings->restoreDefaults();
    EXPECT_EQ(restored.size(), 1);
    EXPECT_EQ(typed(settings->get("web/a")), "invalid");
    EXPECT_EQ(typed(settings->get("version")), "int(1)");
  }
  EXPECT_EQ(fileValues(), (QMap<QString, QVariant>{{"version", "1"}}));
}

// Fifty stores each write 1000 keys and are destroyed right after. Every one of those writes must
// then be in the file.
TEST_F(SettingsFileTest, NoWriteIsLostAtDestruction)
{
  constexpr int kStores = 50;
  constexpr int kWrites = 1000;
  for (int run = 0; run < kStores; ++run)
  {
    {
      auto settings = open();
      for (int i = 0; i < kWrites; ++i)
        settings->set(QStringLiteral("web/k%1").arg(i), QStringLiteral("%1-%2").arg(run).arg(i));
    }
    const auto values = fileValues();
    // kWrites + 1 counts the version key as well.
    ASSERT_EQ(values.size(), kWrites + 1) << "store " << run;
    for (int i = 0; i < kWrites; ++i)
      ASSERT_EQ(values.value(QStringLiteral("web/k%1").arg(i)).toString(), QStringLiteral("%1-%2").arg(run).arg(i))
        << "store " << run << " write " << i;
  }
}

// The store keeps no reference to the QSettings it is given, so after construction the test's
// pointer is its only owner.
TEST_F(SettingsFileTest, StoreLetsGoOfTheFileItWasGiven)
{
  auto file = std::make_shared<QSettings>(iniPath(), QSettings::IniFormat);
  Settings settings(QStringList{"DorvTaldo"}, file);
  // From now on only the settings thread touches the file, through an object of its own.
  EXPECT_EQ(file.use_count(), 1);
}

TEST_F(SettingsFileTest, KeepOnTopFlagIsKnownToQml)
{
  registerSettingsQmlType();
  QQmlEngine engine;
  QQmlComponent reader(&engine);
  reader.setData("import QtQml 2.15\nimport Dorv 1.0\nQtObject { property int flag: Settings.Playing }", QUrl());
  std::unique_ptr<QObject> object(reader.create());
  ASSERT_TRUE(object) << reader.errorString().toStdString();
  EXPECT_EQ(object->property("flag").toInt(), 1);

  QQmlComponent creator(&engine);
  creator.setData("import QtQml 2.15\nimport Dorv 1.0\nSettings {}", QUrl());
  std::unique_ptr<QObject> created(creator.create());
  EXPECT_FALSE(created);
  EXPECT_THAT(creator.errorString().toStdString(), HasSubstr("Settings is only available for the enum values."));
}

// Four threads each write 250 keys of their own and keep overwriting web/shared.
TEST_F(SettingsFileTest, WritesFromManyThreadsAllReachTheFile)
{
  constexpr int kThreads = 4;
  constexpr int kWrites = 250;
  QVariant last;
  {
    auto settings = open();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&settings, t] {
        for (int i = 0; i < kWrites; ++i)
        {
          settings->set(QStringLiteral("web/t%1-%2").arg(t).arg(i), i);
          settings->set(QStringLiteral("web/shared"), QStringLiteral("%1-%2").arg(t).arg(i));
        }
      });
    for (std::thread& writer : writers)
      writer.join();
    last = settings->get("web/shared");
  }
  const auto values = fileValues();
  // 4 * 250 own keys plus web/shared plus version gives 1002.
  EXPECT_EQ(values.size(), kThreads * kWrites + 2);
  // The file must hold the same final web/shared that the store last returned.
  EXPECT_EQ(values.value("web/shared"), last);
}

// The default constructor opens the file at storageIniPath() and does not parse the process
// arguments.
TEST_F(SettingsFileTest, ElementStoreOpensTheProgramsFileAndNoCommandLine)
{
  useProgramsFile();
  ASSERT_EQ(storageIniPath(), iniPath());
  {
    // Run with a test filter, the binary's own arguments would end the process if processed.
    Settings settings;
    settings.set("web/item", "x");
  }
  EXPECT_EQ(fileValues(), (QMap<QString, QVariant>{{"version", "1"}, {"web/item", "x"}}));
}
