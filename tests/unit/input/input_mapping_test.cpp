/*
 * Tests InputMapping and CachedRegexMatcher. InputMapping reads JSON5 map files from the installed
 * folder and the user's folder in a load that runs off the GUI thread, swaps the new maps in when
 * they are ready, and answers mapToAction(source, keycode). CachedRegexMatcher compiles key
 * patterns within cost budgets, matches them and caches the answers. The fixture empties both
 * folders for each test and puts an inputmaps.md in the resource folder; load() waits for
 * mappingChanged and then for isLoading to clear. Tests cover how default and user maps combine,
 * which files and maps are refused and with which warning, the limits on files, bytes, patterns
 * and compiled size, reloads after edits, and where replaced maps are freed.
 */
#include "input/EventFilter.h"
#include "input/InputMapping.h"
#include "input/Json5.h"
#include "input/MappingFile.h"
#include "manual_timer.h"

#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
// The actions as texts: "a" for one action, "[a,b]" for a list, "short/long" for a long press.
std::vector<std::string> texts(const InputActionList& actions)
{
  std::vector<std::string> out;
  for (const InputActionPtr& action : actions)
  {
    // The casts rely on type() naming the concrete class; a type other than these three adds no
    // text.
    switch (action->type())
    {
      case InputAction::Single:
        out.push_back(static_cast<const SingleAction&>(*action).action);
        break;
      case InputAction::Long:
      {
        const auto& longAction = static_cast<const LongAction&>(*action);
        out.push_back(longAction.shortAction + "/" + longAction.longAction);
        break;
      }
      case InputAction::List:
      {
        std::string joined = "[";
        // A comma goes before every element except the first, because joined holds only "[" at
        // that point: ["x", "y"] gives "[x,y]".
        for (const std::string& text : static_cast<const ListAction&>(*action).actions)
          joined += (joined.size() > 1 ? "," : "") + text;
        out.push_back(joined + "]");
        break;
      }
    }
  }
  return out;
}

using Texts = std::vector<std::string>;

// The user-data and installation folders, named before main; emptied for each test.
const EnvironmentFolder userDataFolder("DORV_USERDATA_DIR");
const EnvironmentFolder resourceFolder("DORV_RESOURCE_PATH");

class InputMappingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    m_userData.reset();
    m_resources.reset();
    // The installed maps folder exists in every test unless a test removes it, as
    // NoInstalledMapsWalksNothing does.
    QDir().mkpath(defaultsPath());
    // CopiesTheDefaultsAndTheFormatForTheUser expects this file to reach the user's folder.
    writeFile(m_resources.filePath("inputmaps.md"), "# maps\n");
  }
  void TearDown() override
  {
    // A load still running must not write into the next test's folders.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_mapping.isLoading(); }, 30000));
  }

  // How many times the text was logged since the test started.
  int logged(const QString& text) const { return m_logged.text().count(text); }

  // Loads all maps and waits until they are in effect and the check after the load is done.
  void load()
  {
    // The spy is made before loadMappings so that an emission during the call is not missed.
    QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
    ASSERT_TRUE(m_mapping.loadMappings());
    ASSERT_TRUE(changed.wait(30000));
    // mappingChanged comes when the new maps take effect, but the check after the load may still
    // be running; a test that edits files or reloads next must not overlap it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_mapping.isLoading(); }, 30000));
  }

  // The program's installed maps in place of the test's.
  void installTheProgramsMaps()
  {
    // The repository's own maps, found through DORV_SOURCE_DIR; the assertion keeps a wrong folder
    // from letting the tests pass with no maps at all.
    const QDir source(qEnvironmentVariable("DORV_SOURCE_DIR") + "/resources/inputmaps");
    const QStringList maps = source.entryList({"*.json"}, QDir::Files);
    ASSERT_FALSE(maps.isEmpty());
    for (const QString& name : maps)
      ASSERT_TRUE(QFile::copy(source.filePath(name), defaultsPath() + "/" + name));
  }

  QString defaultsPath() const { return m_resources.filePath("inputmaps"); }
  QString userPath() const { return m_userData.filePath("inputmaps"); }

  // Parent folders are made first, and Truncate drops any longer earlier content. An ASSERT in
  // this helper returns only from the helper: the failure is recorded, but the caller goes on.
  static void writeFile(const QString& path, const QByteArray& content)
  {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  void writeDefault(const QString& name, const QByteArray& content) { writeFile(defaultsPath() + "/" + name, content); }
  void writeUser(const QString& name, const QByteArray& content) { writeFile(userPath() + "/" + name, content); }

  // mapToAction's answer as texts, so expectations can compare with ==.
  Texts map(const QString& source, const QString& keycode) { return texts(m_mapping.mapToAction(source, keycode)); }

  // References to the namespace-level folders, which all tests share and SetUp resets.
  const EnvironmentFolder& m_userData = userDataFolder;
  const EnvironmentFolder& m_resources = resourceFolder;
  InputMapping m_mapping;
  // Counts only lines logged after the fixture was built.
  const TestLog::Tail m_logged = TestLog::instance().tail();
};
}  // namespace

// Covers how maps combine and how a key code finds its actions. Each row is asked twice, so the
// cached answer is compared with the first one.
TEST_F(InputMappingTest, MapsKeyCodesThroughDefaultAndUserMaps)
{
  // Same file name in both folders, with the same idmatcher: the user's file replaces the
  // installed one whole, so B, which only the installed file maps, maps to nothing.
  writeDefault("a-keyboard.json", R"({name: "keyboard-default", idmatcher: "Keyboard",
    mapping: {A: "fromDefault", B: "onlyDefault"}})");
  writeUser("a-keyboard.json", R"({name: "keyboard-user", idmatcher: "Keyboard", mapping: {A: "fromUser"}})");
  // Same map name with different idmatchers: both the installed "Pad.*" and the user's "Remote"
  // lead to the user's table.
  writeDefault("pad.json", R"({name: "pad", idmatcher: "Pad.*", mapping: {A: "old"}})");
  writeUser("pad.json", R"({name: "pad", idmatcher: "Remote", mapping: {A: "new"}})");
  // Every matching pattern answers, in the byte order of the patterns: "KEY_.*" sorts before
  // "KEY_UP" because '.' (0x2E) is below 'U' (0x55), so KEY_UP gives ["any", "up"]. Single actions
  // get the capture substituted, while lists and long presses keep %1.
  writeDefault("cec.json", R"json({
    name: "cec", idmatcher: "CEC",
    mapping: {
      "KEY_UP": "up",
      "KEY_.*": "any",
      "KEY_NUMERIC_(\\d)": "digit%1",
      "KEY_LIST_(\\d)": ["list%1", "second"],
      "KEY_HOLD_(\\d)": {short: "short%1", long: "long%1"},
      "UP": "partial",
      "KEY_EMPTY": "",
    }})json");
  // A map name holding %1 is filled with what the idmatcher captured: "Joy x" gives "joy-x", and
  // the user's map of that name answers "joyA", not joy.json's own "never"; "Joy y" finds no map
  // named "joy-y".
  writeDefault("joy.json", R"json({name: "joy-%1", idmatcher: "Joy (.*)", mapping: {A: "never"}})json");
  writeUser("joy-x.json", R"({name: "joy-x", idmatcher: "JoyX", mapping: {A: "joyA"}})");
  writeUser("empty.json", R"({name: "empty", idmatcher: "Empty", mapping: null})");
  writeUser("bare.json", R"({name: "bare", idmatcher: "Bare"})");
  load();

  const struct
  {
    const char* name;
    QString source;
    QString keycode;
    Texts expected;
  } rows[] = {
    {"same idmatcher: only the user's map", "Keyboard", "A", {"fromUser"}},
    {"the replaced default map is gone", "Keyboard", "B", {}},
    {"same name: the default's pattern reaches the user's table", "Pad1", "A", {"new"}},
    {"same name: the user's pattern too", "Remote", "A", {"new"}},
    {"patterns in byte order, every match", "CEC", "KEY_UP", {"any", "up"}},
    {"capture substituted", "CEC", "KEY_NUMERIC_7", {"any", "digit7"}},
    {"lists keep the placeholder", "CEC", "KEY_LIST_1", {"any", "[list%1,second]"}},
    {"long presses keep the placeholder", "CEC", "KEY_HOLD_2", {"any", "short%1/long%1"}},
    {"a partial match is no match", "CEC", "XUP", {}},
    {"the source must match whole", "CEC2", "KEY_UP", {}},
    {"an empty action maps to nothing", "CEC", "KEY_EMPTY", {"any"}},
    {"null mapping", "Empty", "A", {}},
    {"absent mapping", "Bare", "A", {}},
    {"direct", "direct", "anything at all", {"anything at all"}},
    {"substituted name of a loaded map", "Joy x", "A", {"joyA"}},
    {"substituted name of no map", "Joy y", "A", {}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(map(row.source, row.keycode), row.expected);
    EXPECT_EQ(map(row.source, row.keycode), row.expected) << "from the cache";
  }
  // A null or absent mapping and an empty action are not counted as broken maps.
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
}

// Only lowercase ".json" files directly in the folder are read; the others are loaded or refused
// as the log lines show.
TEST_F(InputMappingTest, SkipsWhatIsNotAMapFileAndWarnsOfBrokenOnes)
{
  writeUser("good.json", R"({name: "good", idmatcher: "Keyboard", mapping: {A: "a"}})");
  writeUser("upper.JSON", R"({name: "upper", idmatcher: "Keyboard", mapping: {A: "upper"}})");
  writeUser("sub/nested.json", R"({name: "nested", idmatcher: "Keyboard", mapping: {A: "nested"}})");
  writeUser("number.json", R"({name: "number", idmatcher: "Keyboard", mapping: {A: 5}})");
  writeUser("repeated.json", R"({name: "repeated", idmatcher: "Keyboard", mapping: {A: "first", A: 5}})");
  writeUser("broken.json", "{name: \"broken\",\n  idmatcher: \"Keyboard\"\n  mapping: {}}");
  writeUser("noname.json", R"({idmatcher: "Keyboard"})");
  writeUser("noid.json", R"({name: "noid", idmatcher: ""})");
  writeUser("badid.json", R"({name: "badid", idmatcher: "(", mapping: {A: "badid"}})");
  writeUser("badkey.json", R"({name: "badkey", idmatcher: "Keyboard|Other", mapping: {"[": "x", B: "b"}})");
  load();

  // A comes only from good.json. upper.JSON and sub/nested.json are not read, number.json and
  // repeated.json fail to parse, and badid.json's idmatcher does not compile.
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  // badkey.json's "[" does not compile and is logged, but the rest of that map still loads, so B
  // maps through "Keyboard|Other".
  EXPECT_EQ(map("Keyboard", "B"), (Texts{"b"}));
  TestLog& log = TestLog::instance();
  EXPECT_EQ(logged("Failed to parse input mapping file: Type: string expected at line 0 column 0"), 2)
    << "a repeated key's value is read too";
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Type: comma expected at line 3 column 3"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'name' from mapping file"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'idmatcher' from mapping file"));
  // A pattern that fails to compile is logged under its own message, not as a failure to parse the
  // file.
  EXPECT_TRUE(log.seen("Could not compile pattern: ( for reason:"));
  EXPECT_TRUE(log.seen("Could not compile pattern: [ for reason:"));
  EXPECT_TRUE(log.seen("broken.json"));  // the file is named in the line's context
}

// A pattern over its cost is refused while the map is read, and that refuses the whole map.
TEST_F(InputMappingTest, MapsWithAPatternOverItsCostAreRefused)
{
  writeDefault("keyboard.json", R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "a"}})");
  // One pattern over its cost refuses its whole map, whichever part of the map holds it.
  writeUser("hostile-key.json",
            R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "x", "((.?){125}){125}": "y"}})");
  writeUser("hostile-id.json", R"({name: "hostile", idmatcher: "((.?){125}){125}", mapping: {A: "z"}})");
  // Sixty of them held the GUI thread for seconds at every press.
  QByteArray sixty = "{name: \"sixty\", idmatcher: \".*\", mapping: {";
  for (int i = 0; i < 60; ++i)
    sixty += "\"((.?){125}){125}" + QByteArray::number(i) + "\": \"s\",";
  writeUser("sixty.json", sixty + "}}");
  load();

  // hostile-key.json has the installed map's name, so had it loaded its table would answer for
  // Keyboard as well; A still gives only "a", and B nothing.
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Keyboard", "B"), Texts{});
  TestLog& log = TestLog::instance();
  // Two files hold this pattern, as a key in hostile-key.json and as the idmatcher in
  // hostile-id.json; each logs once.
  EXPECT_EQ(logged("Failed to parse input mapping file: Pattern ((.?){125}){125} is over its budget"), 2);
  // sixty.json is refused at its first such pattern, so only the one numbered 0 is logged.
  EXPECT_EQ(logged("Failed to parse input mapping file: Pattern ((.?){125}){125}0 is over its budget"), 1);
  // A refusal for cost is reported as a parse failure, so no compile message appears.
  EXPECT_FALSE(log.seen("Could not compile pattern"));
}

TEST_F(InputMappingTest, TheMapsTogetherHoldABoundedNumberOfPatterns)
{
  writeDefault("keyboard.json", R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "a"}})");
  // The user's maps, in name order: the first two fit, the third would pass the total.
  const size_t room = InputMapping::maxPatterns - 2;  // the installed map holds two
  // Builds a map whose idmatcher is its name, plus the given number of keys K0, K1, ...; it
  // therefore holds patterns + 1 patterns in all.
  auto mapOf = [](const char* name, size_t patterns) {
    QByteArray text = QByteArray("{name: \"") + name + "\", idmatcher: \"" + name + "\", mapping: {";
    for (size_t i = 0; i < patterns; ++i)
      text += "K" + QByteArray::number(qulonglong(i)) + ": \"" + name + "\",";
    return text + "}}";
  };
  // With room = maxPatterns - 2, map a holds room/2 patterns and map b holds room - room/2,
  // counting their idmatchers, which fills the total exactly. For maxPatterns 1024, room is 1022,
  // and 2 + 511 + 511 = 1024. The idmatcher of map c alone is then one pattern too many.
  writeUser("a.json", mapOf("a", room / 2 - 1));
  writeUser("b.json", mapOf("b", room - room / 2 - 1));
  writeUser("c.json", mapOf("c", 0));
  // Counted before its actions are read: the number at the end is never reached.
  writeUser("d.json", mapOf("d", InputMapping::maxPatterns).replace("}}", "Last: 5}}"));
  // The limit counts all maps of one load together, installed and user maps alike, in the order
  // the files are read.
  load();

  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("a", "K0"), (Texts{"a"}));
  EXPECT_EQ(map("b", "K0"), (Texts{"b"}));
  EXPECT_EQ(map("c", "K0"), Texts{});
  EXPECT_TRUE(TestLog::instance().seen(
    QString("Failed to parse input mapping file: The input maps would hold more than %1 patterns")
      .arg(InputMapping::maxPatterns)));
  // Both c.json and d.json would pass the total, and each is named in the log.
  EXPECT_TRUE(TestLog::instance().seen("c.json"));
  EXPECT_TRUE(TestLog::instance().seen("d.json"));
  // If d.json's last value, a number, had been read, it would have failed as "string expected";
  // its absence shows the count refused the map first.
  EXPECT_FALSE(TestLog::instance().seen("string expected"));
}

// Only regular files, or links to them, are read, and each only up to json5::maxFileBytes.
TEST_F(InputMappingTest, OnlyRegularFilesUpToTheirSizeAreRead)
{
  writeUser("good.json", R"({name: "good", idmatcher: "Good", mapping: {A: "a"}})");
  writeUser(".hidden.json", R"({name: "hidden", idmatcher: "Hidden", mapping: {A: "b"}})");
  const QByteArray small = R"({name: "full", idmatcher: "Full", mapping: {A: "c"}})";
  // Padded with blanks to exactly maxFileBytes; over.json gets one byte more.
  writeUser("full.json", small + QByteArray(int(json5::maxFileBytes) - small.size(), ' '));
  const QByteArray over = R"({name: "over", idmatcher: "Over", mapping: {A: "x"}})";
  writeUser("over.json", over + QByteArray(int(json5::maxFileBytes) - over.size() + 1, ' '));
  writeUser("target", R"({name: "linked", idmatcher: "Linked", mapping: {A: "d"}})");
  // "target" lacks the .json ending, so it is reached only through linked.json.
  ASSERT_TRUE(QFile::link(userPath() + "/target", userPath() + "/linked.json"));
  // Reading /dev/zero never reaches end of file, and opening a FIFO with no writer blocks, so a
  // load that finishes with one warning shows that these entries and the dangling link were passed
  // over.
  ASSERT_TRUE(QFile::link("/dev/zero", userPath() + "/zero.json"));
  const QByteArray fifo = QFile::encodeName(m_userData.filePath("fifo"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(m_userData.filePath("fifo"), userPath() + "/fifo.json"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(userPath() + "/plain-fifo.json").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(userPath() + "/missing", userPath() + "/dangling.json"));

  load();
  EXPECT_EQ(map("Good", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Hidden", "A"), (Texts{"b"})) << "a hidden file is a map file too";
  EXPECT_EQ(map("Full", "A"), (Texts{"c"})) << "a file of exactly the cap";
  EXPECT_EQ(map("Linked", "A"), (Texts{"d"})) << "a link to a regular file";
  EXPECT_EQ(map("Over", "A"), Texts{});
  // Devices, FIFOs and dangling links are no map files: one Warning, for the file over the cap.
  const QStringList warnings = TestLog::instance().lines().filter("[WARN");
  // Exactly one warning appears: the skipped entries are passed over without a log line.
  ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
  EXPECT_TRUE(warnings[0].contains("Failed to parse input mapping file: Type: file too large at line 0 column 0"));
  EXPECT_TRUE(warnings[0].contains("over.json"));
}

// A regular file named "default" stands where the copies of the installed maps would go, and the
// format file is gone; neither of the two loads logs a warning.
TEST_F(InputMappingTest, FailedCopiesOfTheInstalledFilesAreNotLogged)
{
  writeDefault("keyboard.json", R"({name: "k", idmatcher: "Keyboard", mapping: {A: "a"}})");
  writeDefault("remote.json", R"({name: "r", idmatcher: "CEC", mapping: {A: "r"}})");
  QFile::remove(m_resources.filePath("inputmaps.md"));
  writeFile(userPath() + "/default", "a file where the copies' folder would be");
  load();
  load();
  // The installed map still loads although it could not be copied.
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
}

// Each installed map is copied into the user's default folder as a file, the broken one too; the
// format file is checked after each of the two loads.
TEST_F(InputMappingTest, CopiesTheDefaultsAndTheFormatForTheUser)
{
  writeDefault("keyboard.json", R"({name: "k", idmatcher: "Keyboard"})");
  writeDefault("broken.json", "{");
  ASSERT_FALSE(QFileInfo::exists(userPath()));

  load();
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/default/keyboard.json"));
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/default/broken.json"));
  EXPECT_FALSE(QFileInfo::exists(userPath() + "/inputmaps.md")) << "not on the first start";

  load();
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/inputmaps.md"));
  EXPECT_FALSE(TestLog::instance().seen("Failed to copy"));
}

// With the installed folder removed, a load must neither read nor copy maps from the current
// directory, which here is the resource folder holding cwd.json.
TEST_F(InputMappingTest, NoInstalledMapsWalksNothing)
{
  QDir(defaultsPath()).removeRecursively();
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(m_resources.path()));
  writeFile(m_resources.filePath("cwd.json"), R"({name: "cwd", idmatcher: "Keyboard", mapping: {A: "cwd"}})");
  load();
  // The working directory is restored before the expectations, which only read.
  QDir::setCurrent(previous);
  EXPECT_EQ(map("Keyboard", "A"), Texts{});
  EXPECT_FALSE(QFileInfo::exists(userPath() + "/default/cwd.json"));
}

// A watched map file is reloaded after an in-place write and after a save that replaces it.
TEST_F(InputMappingTest, ReloadsAfterAnInPlaceWriteAndARenameSave)
{
  writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "first"}})");
  load();
  ASSERT_EQ(map("Keyboard", "A"), (Texts{"first"}));
  // The file is watched by its absolute path, next to the user's folder.
  EXPECT_TRUE(m_mapping.watchedPaths().contains(QFileInfo(userPath() + "/keys.json").absoluteFilePath()));

  QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
  {
    // Written in place: the folder itself does not change.
    QFile file(userPath() + "/keys.json");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "second"}})");
  }
  // The in-place write changes only the file, so this reload comes from the file's own watch.
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"second"}));
  EXPECT_TRUE(TestLog::instance().seen("Change to user input path, reloading mappings."));

  // Saved the way editors do: a new file renamed over the old one.
  changed.clear();
  writeFile(m_userData.filePath("keys.json.tmp"), R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "third"}})");
  ASSERT_TRUE(QFile::remove(userPath() + "/keys.json"));
  ASSERT_TRUE(QFile::rename(m_userData.filePath("keys.json.tmp"), userPath() + "/keys.json"));
  // The answer is polled rather than the signals counted, since the remove and the rename each
  // change the folder.
  ASSERT_TRUE(QTest::qWaitFor([&] { return map("Keyboard", "A") == Texts{"third"}; }, 10000));

  // The new file is watched again: a further in-place write is seen too.
  changed.clear();
  {
    QFile file(userPath() + "/keys.json");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "fourth"}})");
  }
  // Only a watch on the new file at that path can see this write, since the folder does not
  // change.
  ASSERT_TRUE(QTest::qWaitFor([&] { return map("Keyboard", "A") == Texts{"fourth"}; }, 10000));
}

// loadMappings returns at once, the earlier maps answer until the swap, and the event loop keeps
// running meanwhile.
TEST_F(InputMappingTest, LoadsOffTheGuiThreadAndSwapsTheNewMapsInWhenReady)
{
  writeDefault("keyboard.json", R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "old"}})");
  load();
  ASSERT_EQ(map("Keyboard", "A"), (Texts{"old"}));

  // A heavy load: files of a megabyte that are refused, and a map of many costly patterns.
  writeDefault("keyboard.json", R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "new"}})");
  // Eight user files of about a megabyte, each with a number as its idmatcher.
  for (int i = 0; i < 8; ++i)
    writeUser(QString("big%1.json").arg(i), "{name: \"big\", idmatcher: 5" + QByteArray(1000000, ' ') + "}");
  QByteArray costly = "{name: \"costly\", idmatcher: \"Costly\", mapping: {A: \"c\",";
  for (int i = 0; i < 300; ++i)
    costly += "\"(?=(.{0,9}a){9})" + QByteArray::number(i) + "\": \"c\",";
  writeUser("a-costly.json", costly + "}}");  // read before the big files spend the load's bytes

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // A zero-interval timer fires on each pass of the event loop, so ticks counts the passes made
  // while waiting for the load.
  ticker.start(0);
  QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
  ASSERT_TRUE(m_mapping.loadMappings());
  EXPECT_TRUE(m_mapping.isLoading()) << "the load returns before the maps are read";
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"old"})) << "the earlier maps answer until the new ones are ready";
  ASSERT_TRUE(changed.wait(30000));
  EXPECT_GT(ticks, 0) << "the GUI thread kept running during the load";
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"new"}));
  EXPECT_EQ(map("Costly", "A"), (Texts{"c"}));
  // The check after the load must end before the count is final, since a reload it asked for would
  // add a second emission.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_mapping.isLoading(); }, 30000));
  EXPECT_EQ(changed.count(), 1) << "the load's own copies load nothing again";
}

// A load is limited both in the bytes it reads and in the number of files it reads.
TEST_F(InputMappingTest, ALoadReadsBoundedBytesFromABoundedNumberOfFiles)
{
  // Four maps of almost a megabyte fill the load's bytes; the fifth is refused unread.
  for (const char* name : {"a", "b", "c", "d", "e"})
  {
    const QByteArray text = QByteArray("{name: \"") + name + "\", idmatcher: \"" + name + "\", mapping: {A: \"hit\"}}";
    // Each file is maxFileBytes - 100 bytes, so each is under the file cap on its own; four fit
    // within maxLoadBytes, and the fifth is refused before it is read.
    writeUser(QString(name) + ".json", text + QByteArray(int(json5::maxFileBytes) - 100 - text.size(), ' '));
  }
  load();
  for (const char* name : {"a", "b", "c", "d"})
    EXPECT_EQ(map(name, "A"), (Texts{"hit"})) << name;
  EXPECT_EQ(map("e", "A"), Texts{});
  const QStringList warnings = TestLog::instance().lines().filter("[WARN");
  ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
  EXPECT_TRUE(
    warnings[0].contains(QString("Failed to parse input mapping file: The input maps would read more than %1 bytes")
                           .arg(InputMapping::maxLoadBytes)));
  EXPECT_TRUE(warnings[0].contains("e.json"));

  // Small files, more of them than a load reads.
  QDir(userPath()).removeRecursively();
  // The files are named 1000, 1001, ...; names of equal length keep name order numeric, so the
  // first maxMapFiles are read and 1000 + maxMapFiles is the first left out.
  for (size_t i = 0; i < InputMapping::maxMapFiles + 3; ++i)
  {
    const QByteArray name = QByteArray::number(qulonglong(1000 + i));
    writeUser(name + ".json", "{name: \"" + name + "\", idmatcher: \"" + name + "\", mapping: {A: \"hit\"}}");
  }
  load();
  EXPECT_EQ(map(QString::number(1000 + InputMapping::maxMapFiles - 1), "A"), (Texts{"hit"}));
  EXPECT_EQ(map(QString::number(1000 + InputMapping::maxMapFiles), "A"), Texts{});
  // Each of the three files over the count logs once.
  EXPECT_EQ(logged(QString("The input maps would be read from more than %1 files").arg(InputMapping::maxMapFiles)), 3);
  // Files that are not read are not watched.
  EXPECT_EQ(m_mapping.watchedPaths().size(), int(InputMapping::maxMapFiles) + 1) << "the folder and the files read";
}

// Each row is one map with a single action for A, and loads tells whether the map should load; the
// cases sit at, and one over, maxActionBytes and maxListActions.
TEST_F(InputMappingTest, ActionsAndListsOverTheirSizeRefuseTheirMap)
{
  // Exactly maxActionBytes bytes long; over is one byte longer.
  const QByteArray longest(int(InputMapping::maxActionBytes), 'x');
  const QByteArray over = longest + "x";
  auto list = [](int count, const QByteArray& element) {
    QByteArray text = "[";
    for (int i = 0; i < count; ++i)
      text += "\"" + element + "\",";
    return text + "]";
  };
  const struct
  {
    const char* name;
    QByteArray action;
    bool loads;
  } rows[] = {
    {"longest", "\"" + longest + "\"", true},
    {"over", "\"" + over + "\"", false},
    {"fullList", list(int(InputMapping::maxListActions), "a"), true},
    {"longList", list(int(InputMapping::maxListActions) + 1, "a"), false},
    {"longInList", list(2, over), false},
    {"longPress", "{short: \"s\", long: \"" + longest + "\"}", true},
    {"overShort", "{short: \"" + over + "\", long: \"l\"}", false},
    {"overLong", "{short: \"s\", long: \"" + over + "\"}", false},
  };
  for (const auto& row : rows)
    writeUser(QString(row.name) + ".json", QByteArray("{name: \"") + row.name + "\", idmatcher: \"" + row.name +
                                             "\", mapping: {A: " + row.action + "}}");
  load();
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A refused map answers nothing, and a loaded one gives its one action.
    EXPECT_EQ(m_mapping.mapToAction(row.name, "A").size(), row.loads ? 1u : 0u);
    // The file name appears in the log exactly when its map is refused.
    EXPECT_EQ(TestLog::instance().seen(QString(row.name) + ".json"), !row.loads);
  }
  // over, longInList, overShort and overLong fail on length, while longList fails on count.
  EXPECT_EQ(logged(QString("Failed to parse input mapping file: The action of A is longer than %1 bytes")
                     .arg(InputMapping::maxActionBytes)),
            4);
  EXPECT_EQ(logged(QString("Failed to parse input mapping file: The action list of A holds more than %1 actions")
                     .arg(InputMapping::maxListActions)),
            1);
}

// A map named `name` (its idmatcher too) of a pattern "K" and patterns "(?=.*a){100}0",
// "(?=.*a){100}1", ...: as many as compile, with the idmatcher and "K", to at most `limit` bytes, and
// then `extra` more. Its patterns map to its name.
QByteArray mapCompilingTo(const char* name, size_t limit, int extra)
{
  // One action is shared by every pattern here, since only the compiled size matters.
  const auto action = std::make_shared<SingleAction>(name);
  // Measures a pattern by compiling it alone in a fresh matcher.
  const auto bytesOf = [&](const std::string& pattern) {
    CachedRegexMatcher one(true);
    EXPECT_TRUE(one.add(pattern, action));
    return one.compiledBytes();
  };
  // Compiles what the map's load would compile: the name as idmatcher, then "K", then each
  // numbered pattern.
  CachedRegexMatcher map(true);
  map.add(name, action);
  map.add("K", action);
  QByteArray text = QByteArray("{name: \"") + name + "\", idmatcher: \"" + name + "\", mapping: {K: \"" + name + "\",";
  int i = 0;
  const auto next = [&] { return "(?=.*a){100}" + std::to_string(i); };
  const auto addNext = [&] {
    map.add(next(), action);
    text += QByteArray("\"") + next().c_str() + "\": \"" + name + "\",";
    ++i;
  };
  // Adds patterns while the running total plus the next pattern's own measure stays within limit;
  // the numbering keeps every pattern distinct.
  while (map.compiledBytes() + bytesOf(next()) <= limit)
    addNext();
  for (int k = 0; k < extra; ++k)
    addNext();
  // Checks the text came out as asked: its patterns compile to more than limit exactly when extra
  // patterns were added.
  EXPECT_EQ(map.compiledBytes() > limit, extra > 0);
  return text + "}}";
}

TEST_F(InputMappingTest, EachMapIsJudgedByWhatItsOwnPatternsCompileTo)
{
  // In name order: a map one pattern over the limit first, then one at it, then a plain one. A
  // refused map costs the others no more than what it compiled.
  writeUser("a-over.json", mapCompilingTo("over", InputMapping::maxMapCost, 1));
  writeUser("b-full.json", mapCompilingTo("full", InputMapping::maxMapCost, 0));
  writeUser("c-plain.json", R"({name: "plain", idmatcher: "Plain", mapping: {A: "p"}})");
  // The second run loads the same files again and must give the same answers and the same single
  // warning.
  for (int run = 0; run < 2; ++run)
  {
    SCOPED_TRACE(run);
    // The log is cleared so that each run's warnings are counted on their own.
    TestLog::instance().forget();
    load();
    EXPECT_EQ(map("over", "K"), Texts{});
    EXPECT_EQ(map("full", "K"), (Texts{"full"}));
    EXPECT_EQ(map("Plain", "A"), (Texts{"p"}));
    const QStringList warnings = TestLog::instance().lines().filter("[WARN");
    ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
    EXPECT_TRUE(warnings[0].contains(
      QString("Failed to parse input mapping file: The patterns of the map compile to more than %1 bytes")
        .arg(InputMapping::maxMapCost)));
    EXPECT_TRUE(warnings[0].contains("a-over.json"));
  }
}

// The load as a whole has its own budget, maxLoadCost, over what all maps compile to.
TEST_F(InputMappingTest, TheMapsTogetherCompileToABoundedSize)
{
  // Maps within their own budget, each compiling to 90 % of it: the fourth would pass the load's
  // budget. What it compiled before it was refused counts too: the small map after it finds no room.
  const size_t each = InputMapping::maxMapCost / 10 * 9;
  // These checks hold the arithmetic the test relies on: four such maps pass maxLoadCost, while
  // three of them plus 1024 bytes for a small map fit.
  ASSERT_GT(4 * each, InputMapping::maxLoadCost);
  ASSERT_LE(3 * each + 1024, InputMapping::maxLoadCost);
  writeUser("a.json", mapCompilingTo("a", each, 0));
  writeUser("b.json", mapCompilingTo("b", each, 0));
  writeUser("c.json", mapCompilingTo("c", each, 0));
  writeUser("d.json", mapCompilingTo("d", each, 0));
  writeUser("e.json", R"({name: "e", idmatcher: "e", mapping: {A: "e"}})");
  load();
  EXPECT_EQ(map("a", "K"), (Texts{"a"}));
  EXPECT_EQ(map("b", "K"), (Texts{"b"}));
  EXPECT_EQ(map("c", "K"), (Texts{"c"}));
  // d.json passes the total and is refused; e.json then finds no room, because d's compiled bytes
  // still count, so both files log the line.
  EXPECT_EQ(map("d", "K"), Texts{});
  EXPECT_EQ(map("e", "A"), Texts{});
  const QString line = QString("Failed to parse input mapping file: The patterns of the maps compile to more than %1 "
                               "bytes in all")
                         .arg(InputMapping::maxLoadCost);
  EXPECT_EQ(logged(line), 2);
  EXPECT_TRUE(TestLog::instance().seen("d.json"));
  EXPECT_TRUE(TestLog::instance().seen("e.json"));
}

// An edit made during a load, after the load has read the user's maps, must be in force once
// loading ends, whether through this load or a reload after it.
TEST_F(InputMappingTest, AnEditThatFallsInsideALoadIsInForceAfterIt)
{
  writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "first"}})");
  load();
  ASSERT_EQ(map("Keyboard", "A"), (Texts{"first"}));

  // Each edit is made by the load itself, once it has read the user's maps and while the watch is
  // off; the first in place and of the same size, so that only what the file holds tells.
  const struct
  {
    const char* name;
    std::function<void()> edit;
    QString source;
    Texts expected;
  } rows[] = {
    {"in place",
     [&] { writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "fifth"}})"); },
     "Keyboard",
     {"fifth"}},
    {"a new file",
     [&] { writeUser("more.json", R"({name: "more", idmatcher: "Remote", mapping: {A: "more"}})"); },
     "Remote",
     {"more"}},
    {"a removed file", [&] { QFile::remove(userPath() + "/more.json"); }, "Remote", {}},
    {"saved by rename",
     [&] {
       writeFile(m_userData.filePath("keys.tmp"), R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "sixth"}})");
       std::rename(QFile::encodeName(m_userData.filePath("keys.tmp")).constData(),
                   QFile::encodeName(userPath() + "/keys.json").constData());
     },
     "Keyboard",
     {"sixth"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The flag is atomic since the hook may run on the load's thread; exchange lets only the first
    // call edit, so a reload that calls the hook again does not repeat the edit.
    auto edited = std::make_shared<std::atomic<bool>>(false);
    m_mapping.setReadHook([&row, edited] {
      if (!edited->exchange(true))
        row.edit();
    });
    QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
    ASSERT_TRUE(m_mapping.loadMappings());
    ASSERT_TRUE(changed.wait(30000));
    // The hook ran, so the edit did fall inside this load.
    EXPECT_TRUE(edited->load());
    // Polled, since the edit may take effect only through a reload that follows this load.
    EXPECT_TRUE(QTest::qWaitFor([&] { return map(row.source, "A") == row.expected; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_mapping.isLoading(); }, 30000));
  }
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
}

// A burst of changes leads to a single reload after the burst ends.
TEST_F(InputMappingTest, ABurstOfChangesReloadsOnce)
{
  writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "first"}})");
  load();
  writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "second"}})");

  QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
  // dirChange is called by name and directly, the way a change to the user's folder would call it;
  // fifty calls in a row make one burst.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(QMetaObject::invokeMethod(&m_mapping, "dirChange", Qt::DirectConnection));
  // No load has started yet when the calls return.
  EXPECT_FALSE(m_mapping.isLoading()) << "a change waits for the burst to end";
  ASSERT_TRUE(changed.wait(30000));
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"second"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_mapping.isLoading(); }, 30000));
  // One mappingChanged and one log line cover all fifty calls.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(logged("Change to user input path, reloading mappings."), 1);
}

TEST_F(InputMappingTest, AMapThatDiffersAtEveryReadLoadsOnceMore)
{
  // The check after a load finds such a map changed every time; its reload goes through the
  // reload timer (fired here by hand), and is not checked again.
  const struct
  {
    const char* name;
    std::function<void()> prepare;
    bool rewrittenByEachLoad;  // as another program that keeps writing it would, while the watch is off
    Texts expected;            // what the second load read
  } rows[] = {
    {"rewritten at every load",
     [&] { writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "v0"}})"); },
     true,
     {"v1"}},
    {"a link to a file of /proc",
     [&] {
       QDir().mkpath(userPath());
       ASSERT_TRUE(QFile::link("/proc/self/io", userPath() + "/io.json"));
     },
     false,
     {}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty user folder, a cleared log and a mapping of its own.
    QDir(userPath()).removeRecursively();
    TestLog::instance().forget();
    const TestLog::Tail logged = TestLog::instance().tail();
    row.prepare();
    // The constructor makes its reload timer through the factory, so timer is set once the mapping
    // exists, and the test fires it by hand.
    ManualTimer* timer = nullptr;
    InputMapping mapping(nullptr, [&timer](QObject* parent) { return timer = new ManualTimer(parent); });
    ASSERT_NE(timer, nullptr);
    // The load count is shared with the hook, which may run on the load's thread.
    auto loads = std::make_shared<std::atomic<int>>(0);
    mapping.setReadHook([this, loads, rewrite = row.rewrittenByEachLoad] {
      // The hook writes "v" plus the load's number. The first load reads v0 and writes v1, and the
      // check sees the change; the second load reads v1 and writes v2, which is never read because
      // that load is not checked.
      const int load = ++*loads;
      if (rewrite)
        writeUser("keys.json", QByteArray(R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "v)") +
                                 QByteArray::number(load) + "\"}}");
    });

    QSignalSpy changed(&mapping, &InputMapping::mappingChanged);
    ASSERT_TRUE(mapping.loadMappings());
    ASSERT_TRUE(changed.wait(30000));
    // The check arms the reload timer after mappingChanged, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->isActive(); }, 30000)) << "the check asks for a reload";
    EXPECT_EQ(loads->load(), 1) << "not at once, but after the reload delay";
    EXPECT_TRUE(mapping.isLoading()) << "the reload is pending";
    EXPECT_EQ(timer->interval(), InputMapping::reloadDelayMs);

    timer->fire();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 2 && !mapping.isLoading(); }, 30000));
    EXPECT_EQ(loads->load(), 2);
    // The second load was not checked, so it armed no timer.
    EXPECT_FALSE(timer->isActive()) << "the load the check asked for is not checked again";
    EXPECT_EQ(texts(mapping.mapToAction("Keyboard", "A")), row.expected);
    // Only the check's reload logs the change line; the first load, started by loadMappings, does
    // not.
    EXPECT_EQ(logged.text().count("Change to user input path, reloading mappings."), 1);
  }
}

// What the freeing of a mapping's maps did: on which threads, and whether each freeing was let go
// on before it ended. A freeing off the GUI thread waits until it is let go (at most 60 s), so
// that whoever waited for it would be held.
struct Freeings
{
  // The mutex guards every field except gui; changed wakes both the waiting freeing and the test.
  std::mutex mutex;
  std::condition_variable changed;
  // The thread that built the Freeings, which is the test's GUI thread.
  const std::thread::id gui = std::this_thread::get_id();
  // One entry per freeing, in order; a freeing's index is the vector's size before its entry is
  // added.
  std::vector<std::thread::id> threads;
  // Counts letOneGo calls: freeing number i goes on once letGo exceeds i, so the first call
  // releases freeing 0.
  int letGo = 0;
  // Counts the freeings off the GUI thread that were let go within the 60 s.
  int heldUntilLetGo = 0;

  // The hook holds its own shared_ptr, so the Freeings outlives every call the mapping makes to
  // it.
  std::function<void()> hook(std::shared_ptr<Freeings> self)
  {
    return [self] {
      std::unique_lock lock(self->mutex);
      const size_t freeing = self->threads.size();
      self->threads.push_back(std::this_thread::get_id());
      self->changed.notify_all();
      // Only a freeing off the GUI thread waits; one on the GUI thread would block the very thread
      // that must call letOneGo.
      if (self->threads.back() != self->gui &&
          self->changed.wait_for(lock, std::chrono::seconds(60), [&] { return self->letGo > int(freeing); }))
        ++self->heldUntilLetGo;
      self->changed.notify_all();
    };
  }
  // Waits up to 30 s, under the lock, for done to hold, and returns whether it does.
  bool waitFor(std::function<bool()> done)
  {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }
  void letOneGo()
  {
    std::lock_guard lock(mutex);
    ++letGo;
    changed.notify_all();
  }
};

TEST_F(InputMappingTest, ReplacedAndLeftMapsAreFreedOffTheGuiThreadWithoutWaiting)
{
  QByteArray keys = R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "first",)";
  for (int i = 0; i < 100; ++i)
    keys += "\"(?=.*a)K" + QByteArray::number(i) + "\": \"k\",";
  writeUser("keys.json", keys + "}}");
  auto mapping = std::make_unique<InputMapping>();
  const auto freeings = std::make_shared<Freeings>();
  mapping->setFreedHook(freeings->hook(freeings));
  QSignalSpy changed(mapping.get(), &InputMapping::mappingChanged);
  ASSERT_TRUE(mapping->loadMappings());
  ASSERT_TRUE(changed.wait(30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mapping->isLoading(); }, 30000));
  // The predicate holds at once if nothing was freed, so this only checks that the first load ran
  // no freeing.
  EXPECT_TRUE(freeings->waitFor([&] { return freeings->threads.empty(); })) << "the first load replaced no maps";

  // A reload: the maps it replaces are freed while the GUI thread goes on with the new ones.
  writeUser("keys.json", keys.replace("first", "second") + "}}");
  changed.clear();
  ASSERT_TRUE(mapping->loadMappings());
  ASSERT_TRUE(changed.wait(30000));
  // The new maps answer while the freeing of the replaced maps is still held.
  EXPECT_EQ(texts(mapping->mapToAction("Keyboard", "A")), (Texts{"second"}));
  ASSERT_TRUE(freeings->waitFor([&] { return freeings->threads.size() == 1; }));
  // Freeing 0 goes on only now, after the GUI thread has already used the new maps.
  freeings->letOneGo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mapping->isLoading(); }, 30000));

  // The destructor hands the maps in effect over the same way and returns.
  mapping.reset();
  // reset returned while the second freeing was still waiting to be let go, so the destructor did
  // not wait for it.
  ASSERT_TRUE(freeings->waitFor([&] { return freeings->threads.size() == 2; }));
  freeings->letOneGo();
  // Both freeings were let go in time, so each was still running after the code that handed it
  // over had moved on.
  ASSERT_TRUE(freeings->waitFor([&] { return freeings->heldUntilLetGo == 2; }))
    << "each freeing waited to be let go, and so no one waited for it";
  // Every freeing ran off the GUI thread.
  for (const std::thread::id thread : freeings->threads)
    EXPECT_NE(thread, freeings->gui);
}

TEST(CachedRegexMatcher, RefusesPatternsOverTheirBudgetAndBoundsEveryMatch)
{
  TestLog::instance().forget();
  // The rows give a pattern and whether add accepts it; a refused pattern must leave nothing in
  // the matcher.
  CachedRegexMatcher matcher(true);
  const auto action = std::make_shared<SingleAction>("hit");

  const struct
  {
    std::string pattern;
    bool added;
  } rows[] = {
    {"((.?){125}){125}", false},  // recursed in the old executor until the stack ran out
    {"(a{40}){30}", false},
    {"a{1001}", false},
    {std::string(1001, 'a'), false},
    {std::string(30000, '('), false},
    {"(", false},
    {"a)|(b", false},  // not whole on its own: must not reach past the anchoring
    // The library's own constructs that could hide a repetition from the count: in extended mode
    // blanks and comments vanish, and this one compiles to thousands of elements.
    {"(?x)(((a?)#\n{20})#\n{20})#\n{20}", false},
    {"(?x:(a) {20})", false},
    {"(?i)key", false},
    {"(?-i)key", false},
    {"(?^)key", false},
    {"(a)(?#c){20}", false},
    {"(?C1)a", false},
    {"\\Q{20}\\E", false},
    {"(a)\\E{20}", false},
    {"[\\E]", false},
    {"(*ACCEPT)a", false},
    {"(a{40}){25}", true},
    {std::string(1000, 'a'), true},
    {"(.)\\1", true},  // a back-reference, as ECMAScript has it
    {"(?:a)(?=b)(?!c)b", true},
    {"[(?x)]\\(?z", true},  // in a class, or after an escaped bracket, they are plain characters
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.pattern.substr(0, 40));
    EXPECT_EQ(matcher.add(row.pattern, action), row.added);
  }
  // Exactly the five rows marked true were accepted.
  EXPECT_EQ(matcher.size(), 5u);
  // Of the five, only "(.)\\1" matches "xx"; "xy" and "b" match none, so no refused pattern left
  // anything behind.
  EXPECT_EQ(matcher.match("xx").size(), 1u);
  EXPECT_TRUE(matcher.match("xy").empty());
  EXPECT_TRUE(matcher.match("b").empty());
  EXPECT_TRUE(TestLog::instance().seen("Could not compile pattern: ((.?){125}){125} for reason: pattern costs more"));
  EXPECT_TRUE(TestLog::instance().seen("pattern longer than 1000 bytes"));
  EXPECT_TRUE(TestLog::instance().seen(
    "Could not compile pattern: (?i)key for reason: inline options, comments and callouts are not accepted"));

  // A match that backtracks past the limit gives up: (.*a){20} matches twenty a's, but only after
  // far more steps than the limit allows; a{20} matches them at once.
  CachedRegexMatcher limited(true);
  ASSERT_TRUE(limited.add("(.*a){20}", std::make_shared<SingleAction>("backtracked")));
  ASSERT_TRUE(limited.add("a{20}", std::make_shared<SingleAction>("plain")));
  EXPECT_EQ(texts(limited.match(std::string(20, 'a'))), (Texts{"plain"}));
  EXPECT_EQ(texts(limited.match(std::string(3, 'a') + "a")), Texts{}) << "neither matches four a's";

  // The slowest patterns within the budget, as many as all maps may hold, each give up at its
  // limit (what that costs a press is measured in bench/input_bench).
  CachedRegexMatcher slow(true);
  // maxPatterns slow patterns plus a+ in one matcher, as many as all maps may hold together.
  for (size_t i = 0; i < InputMapping::maxPatterns; ++i)
    ASSERT_TRUE(slow.add("(.*a){20}" + std::to_string(i), action));
  ASSERT_TRUE(slow.add("a+", action));
  EXPECT_EQ(slow.match(std::string(60, 'a')).size(), 1u) << "only a+: the others give up at their limit";
}

// The patterns of the installed maps, idmatchers first, as ordinary key patterns.
std::vector<std::string> installedPatterns()
{
  std::vector<std::string> patterns;
  const QDir source(qEnvironmentVariable("DORV_SOURCE_DIR") + "/resources/inputmaps");
  for (const QString& name : source.entryList({"*.json"}, QDir::Files))
  {
    MappingFile file;
    // from_file reports success as false, and the file name goes into the failure message.
    EXPECT_FALSE(json5::from_file(QFile::encodeName(source.filePath(name)).toStdString(), file)) << name.toStdString();
    // For each file, its idmatcher comes first, then its mapping keys.
    patterns.push_back(file.idmatcher);
    for (const auto& entry : file.mapping)
      patterns.push_back(entry.first);
  }
  return patterns;
}

TEST(CachedRegexMatcher, CountsWhatThePatternsCompiledTo)
{
  // Ordinary patterns: the installed maps'.
  const std::vector<std::string> ordinary = installedPatterns();
  // More than 50 installed patterns, so the average rests on a real sample.
  ASSERT_GT(ordinary.size(), 50u);
  CachedRegexMatcher installed(true);
  for (const std::string& pattern : ordinary)
    ASSERT_TRUE(installed.add(pattern, std::make_shared<SingleAction>("a")));
  // An integer average, rounded down.
  const size_t perPattern = installed.compiledBytes() / ordinary.size();
  std::printf("installed patterns: %zu, compiled to %zu bytes, %zu on average\n", ordinary.size(),
              installed.compiledBytes(), perPattern);

  // The costliest shapes within a pattern's own cost compile to far more than an ordinary one.
  const struct
  {
    const char* name;
    std::string pattern;
  } shapes[] = {
    {"look-aheads", QString("(?=.*a)").repeated(139).toStdString()},
    {"nested groups", std::string(249, '(') + "a" + std::string(249, ')')},
    {"a repeated look-ahead", "(?=.*a){250}"},
    {"optional dots", QString(".?").repeated(500).toStdString()},
  };
  for (const auto& shape : shapes)
  {
    SCOPED_TRACE(shape.name);
    CachedRegexMatcher matcher(true);
    ASSERT_TRUE(matcher.add(shape.pattern, std::make_shared<SingleAction>("a")));
    std::printf("%s: %zu bytes\n", shape.name, matcher.compiledBytes());
    // Each shape is accepted, yet compiles to more than thirty times the average.
    EXPECT_GT(matcher.compiledBytes(), 30 * perPattern);
  }

  // A map of 1024 ordinary patterns, the most all maps may hold, fits in a map's budget, and a
  // load at its budget compiles to a few times what such a map does.
  EXPECT_GE(InputMapping::maxMapCost, InputMapping::maxPatterns * perPattern);
  // The load's budget may be at most five times what a map of maxPatterns ordinary patterns
  // compiles to.
  EXPECT_LE(InputMapping::maxLoadCost, 5 * InputMapping::maxPatterns * perPattern);
}

TEST(CachedRegexMatcher, UnitEscapesMeanWhatTheGrammarSays)
{
  TestLog::instance().forget();
  const struct
  {
    std::string pattern;
    std::string matching;
    std::string other;
  } rows[] = {
    {"\\u0041", "A", "u0041"},          {"KEY_\\u00e9", "KEY_\xc3\xa9", "KEY_e"},
    {"[\\u0041-\\u0043]x", "Bx", "Dx"}, {"[^\\u0041]", "B", "A"},
    {"\\u0041{3}", "AAA", "A"},         {"\\\\u0041", "\\u0041", "A"},  // an escaped backslash, then plain text
    {"\\\\\\u0041", "\\A", "\\u0041"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.pattern);
    // Each row gets a fresh matcher, so one row's pattern cannot answer another row's text.
    CachedRegexMatcher matcher(true);
    ASSERT_TRUE(matcher.add(row.pattern, std::make_shared<SingleAction>("hit")));
    EXPECT_EQ(texts(matcher.match(row.matching)), (Texts{"hit"}));
    EXPECT_EQ(texts(matcher.match(row.other)), Texts{});
  }
  CachedRegexMatcher matcher(true);
  // Only three hex digits follow, so the pattern is refused.
  EXPECT_FALSE(matcher.add("\\u004", std::make_shared<SingleAction>("hit"))) << "three digits are no unit escape";
}

// substituteCaptures replaces %1 to %9 with captured[0] to captured[8] in a single scan. In "%%1"
// the first % stays literal, "%10" is group 1 followed by a zero, a group beyond captured and %0
// stay as written, and substituted text is never scanned again.
TEST(CachedRegexMatcher, CapturesAreSubstitutedInOnePass)
{
  const struct
  {
    const char* text;
    std::vector<std::string> captured;
    const char* expected;
  } rows[] = {
    {"%1", {"A"}, "A"},
    {"%1x", {"A"}, "Ax"},
    {"x%1", {"A"}, "xA"},
    {"%1%1-%1", {"A"}, "AA-A"},
    {"%2%1", {"A", "B"}, "BA"},
    {"none", {"A"}, "none"},
    {"%%1", {"A"}, "%A"},
    {"%10", {"A"}, "A0"},  // group 1, then a zero
    {"%2", {"A"}, "%2"},   // no such group
    {"%0 %a %", {"A"}, "%0 %a %"},
    {"[%1]", {""}, "[]"},
    {"%1|%2", {"%2", "B"}, "%2|B"},  // a captured text is not searched again
    {"%9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CachedRegexMatcher::substituteCaptures(row.text, row.captured), row.expected);
  }

  // Through a match: what the key code holds never becomes a placeholder.
  CachedRegexMatcher matcher(true);
  // The key code "K%2_x" captures "%2" and "x", so "%1|%2" becomes "%2|x".
  ASSERT_TRUE(matcher.add("K(.*)_(.*)", std::make_shared<SingleAction>("%1|%2")));
  EXPECT_EQ(texts(matcher.match("K%2_x")), (Texts{"%2|x"}));
}

TEST(CachedRegexMatcher, MissesAreCachedToo)
{
  // Counts only lines logged from this point on.
  const TestLog::Tail logged = TestLog::instance().tail();
  CachedRegexMatcher matcher(true);
  matcher.add("K.*", std::make_shared<SingleAction>("k"));
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_TRUE(matcher.match("Other").empty());
    EXPECT_EQ(texts(matcher.match("Key")), (Texts{"k"}));
  }
  // Only the first miss logs; the two later misses are answered from the cache.
  EXPECT_EQ(logged.text().count("No match for: Other"), 1);
}

TEST(CachedRegexMatcher, WithoutDuplicatesTheLaterPatternReplacesAndEmptyRemoves)
{
  // With false, a later equal pattern replaces the earlier one.
  CachedRegexMatcher matcher(false);
  matcher.add("K.*", std::make_shared<SingleAction>("first"));
  matcher.add("Other", std::make_shared<SingleAction>("other"));
  matcher.add("K.*", std::make_shared<SingleAction>("second"));
  EXPECT_EQ(texts(matcher.match("Key")), (Texts{"second"}));

  CachedRegexMatcher removing(false);
  removing.add("K.*", std::make_shared<SingleAction>("first"));
  // An empty action removes the pattern instead of adding one.
  removing.add("K.*", std::make_shared<SingleAction>(""));
  EXPECT_TRUE(removing.match("Key").empty());
  EXPECT_EQ(removing.size(), 0u);
}

TEST_F(InputMappingTest, InstalledMapsLoadCleanlyAndSpeakTheWebClientsActions)
{
  // The program's own maps take the place of the test's maps.
  installTheProgramsMaps();
  load();
  // The installed maps load without a single warning.
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
  const struct
  {
    const char* name;
    QString source;
    QString keycode;
    Texts expected;
  } rows[] = {
    {"keyboard arrow", "Keyboard", "Down", {"down"}},
    {"keyboard return", "Keyboard", "Return", {"enter"}},
    {"keyboard full screen", "Keyboard", "F11", {"toggle_fullscreen"}},
    {"keyboard with modifier", "Keyboard", "Alt+Return", {"toggle_fullscreen"}},
    {"remote", "CEC", "KEY_SELECT", {"enter"}},
    {"remote long press", "CEC", "KEY_HOME", {"home/context_menu"}},
    {"media key", "WindowsMediaKeys", "KEY_PLAY", {"play"}},
    {"xbox pad", "Xbox 360 Controller", "KEY_BUTTON_2", {"context_menu"}},
    {"any pad", "Some Joystick", "KEY_HAT_UP", {"up"}},
    {"the generic pad map leaves the keyboard alone", "Keyboard", "KEY_HAT_UP", {}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(map(row.source, row.keycode), row.expected);
  }
}

// The keyboard map's patterns are the key codes real key events make, not Qt's key names.
TEST_F(InputMappingTest, InstalledKeyboardMapMatchesTheKeyCodesOfRealKeyEvents)
{
  // Each row builds a real QKeyEvent, turns it into a keycode with keyEventToKeycode, and maps
  // that code with source Keyboard; the keypad and Alt rows show that modifiers are part of the
  // code.
  installTheProgramsMaps();
  load();
  const struct
  {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    Texts expected;
  } rows[] = {
    {"escape", Qt::Key_Escape, Qt::NoModifier, {"back"}},
    {"backspace", Qt::Key_Backspace, Qt::NoModifier, {"back"}},
    {"page down", Qt::Key_PageDown, Qt::NoModifier, {"next"}},
    {"page up", Qt::Key_PageUp, Qt::NoModifier, {"previous"}},
    {"plus", Qt::Key_Plus, Qt::NoModifier, {"volume_up"}},
    {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, {"volume_up"}},
    {"minus", Qt::Key_Minus, Qt::NoModifier, {"volume_down"}},
    {"space", Qt::Key_Space, Qt::NoModifier, {"play_pause"}},
    {"ctrl right", Qt::Key_Right, Qt::ControlModifier, {"seek_forward"}},
    {"alt enter on the keypad", Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, {"toggle_fullscreen"}},
    {"media play and pause", Qt::Key_MediaTogglePlayPause, Qt::NoModifier, {"play_pause"}},
    {"volume mute", Qt::Key_VolumeMute, Qt::NoModifier, {"mute"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers);
    EXPECT_EQ(map(QStringLiteral("Keyboard"), keyEventToKeycode(&event)), row.expected);
  }
}
