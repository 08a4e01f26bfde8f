#include "input/EventFilter.h"
#include "input/InputMapping.h"
#include "input/Json5.h"

#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <string>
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
    QDir().mkpath(defaultsPath());
    writeFile(m_resources.filePath("inputmaps.md"), "# maps\n");
  }

  // The maps the program installs, in the installation folder.
  void installTheProgramsMaps() const
  {
    const QDir installed(qEnvironmentVariable("DORV_SOURCE_DIR") + "/resources/inputmaps");
    ASSERT_FALSE(installed.entryList(QDir::Files).isEmpty());
    for (const QString& name : installed.entryList(QDir::Files))
      ASSERT_TRUE(QFile::copy(installed.filePath(name), QDir(defaultsPath()).filePath(name)));
  }

  QString defaultsPath() const { return m_resources.filePath("inputmaps"); }
  QString userPath() const { return m_userData.filePath("inputmaps"); }

  static void writeFile(const QString& path, const QByteArray& content)
  {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  void writeDefault(const QString& name, const QByteArray& content) { writeFile(defaultsPath() + "/" + name, content); }
  void writeUser(const QString& name, const QByteArray& content) { writeFile(userPath() + "/" + name, content); }

  Texts map(const QString& source, const QString& keycode) { return texts(m_mapping.mapToAction(source, keycode)); }

  const EnvironmentFolder& m_userData = userDataFolder;
  const EnvironmentFolder& m_resources = resourceFolder;
  InputMapping m_mapping;
};
}  // namespace

TEST_F(InputMappingTest, MapsKeyCodesThroughDefaultAndUserMaps)
{
  writeDefault("a-keyboard.json", R"({name: "keyboard-default", idmatcher: "Keyboard",
    mapping: {A: "fromDefault", B: "onlyDefault"}})");
  writeUser("a-keyboard.json", R"({name: "keyboard-user", idmatcher: "Keyboard", mapping: {A: "fromUser"}})");
  writeDefault("pad.json", R"({name: "pad", idmatcher: "Pad.*", mapping: {A: "old"}})");
  writeUser("pad.json", R"({name: "pad", idmatcher: "Remote", mapping: {A: "new"}})");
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
  writeDefault("joy.json", R"json({name: "joy-%1", idmatcher: "Joy (.*)", mapping: {A: "never"}})json");
  writeUser("joy-x.json", R"({name: "joy-x", idmatcher: "JoyX", mapping: {A: "joyA"}})");
  writeUser("empty.json", R"({name: "empty", idmatcher: "Empty", mapping: null})");
  writeUser("bare.json", R"({name: "bare", idmatcher: "Bare"})");
  m_mapping.loadMappings();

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
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
}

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
  m_mapping.loadMappings();

  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Keyboard", "B"), (Texts{"b"}));
  TestLog& log = TestLog::instance();
  EXPECT_EQ(log.count("Failed to parse input mapping file: Type: string expected at line 0 column 0"), 2)
    << "a repeated key's value is read too";
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Type: comma expected at line 3 column 3"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'name' from mapping file"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'idmatcher' from mapping file"));
  EXPECT_TRUE(log.seen("Could not compile pattern: ( for reason:"));
  EXPECT_TRUE(log.seen("Could not compile pattern: [ for reason:"));
  EXPECT_TRUE(log.seen("broken.json"));  // the file is named in the line's context
}

TEST_F(InputMappingTest, MapsOverTheirBudgetAreRefusedAndAPressStaysShort)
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
  m_mapping.loadMappings();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Keyboard", "B"), Texts{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  TestLog& log = TestLog::instance();
  EXPECT_EQ(log.count("Failed to parse input mapping file: Pattern ((.?){125}){125} is over its budget"), 2);
  EXPECT_EQ(log.count("Failed to parse input mapping file: Pattern ((.?){125}){125}0 is over its budget"), 1);
  EXPECT_FALSE(log.seen("Could not compile pattern"));
}

TEST_F(InputMappingTest, TheMapsTogetherHoldABoundedNumberOfPatterns)
{
  writeDefault("keyboard.json", R"({name: "keyboard", idmatcher: "Keyboard", mapping: {A: "a"}})");
  // The user's maps, in name order: the first two fit, the third would pass the total.
  const size_t room = InputMapping::maxPatterns - 2;  // the installed map holds two
  auto mapOf = [](const char* name, size_t patterns) {
    QByteArray text = QByteArray("{name: \"") + name + "\", idmatcher: \"" + name + "\", mapping: {";
    for (size_t i = 0; i < patterns; ++i)
      text += "K" + QByteArray::number(qulonglong(i)) + ": \"" + name + "\",";
    return text + "}}";
  };
  writeUser("a.json", mapOf("a", room / 2 - 1));
  writeUser("b.json", mapOf("b", room - room / 2 - 1));
  writeUser("c.json", mapOf("c", 0));
  m_mapping.loadMappings();

  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("a", "K0"), (Texts{"a"}));
  EXPECT_EQ(map("b", "K0"), (Texts{"b"}));
  EXPECT_EQ(map("c", "K0"), Texts{});
  EXPECT_TRUE(TestLog::instance().seen(
    QString("Failed to parse input mapping file: The input maps would hold more than %1 patterns")
      .arg(InputMapping::maxPatterns)));
  EXPECT_TRUE(TestLog::instance().seen("c.json"));
}

TEST_F(InputMappingTest, OnlyRegularFilesUpToTheirSizeAreRead)
{
  writeUser("good.json", R"({name: "good", idmatcher: "Good", mapping: {A: "a"}})");
  writeUser(".hidden.json", R"({name: "hidden", idmatcher: "Hidden", mapping: {A: "b"}})");
  const QByteArray small = R"({name: "full", idmatcher: "Full", mapping: {A: "c"}})";
  writeUser("full.json", small + QByteArray(int(json5::maxFileBytes) - small.size(), ' '));
  const QByteArray over = R"({name: "over", idmatcher: "Over", mapping: {A: "x"}})";
  writeUser("over.json", over + QByteArray(int(json5::maxFileBytes) - over.size() + 1, ' '));
  writeUser("target", R"({name: "linked", idmatcher: "Linked", mapping: {A: "d"}})");
  ASSERT_TRUE(QFile::link(userPath() + "/target", userPath() + "/linked.json"));
  ASSERT_TRUE(QFile::link("/dev/zero", userPath() + "/zero.json"));
  const QByteArray fifo = QFile::encodeName(m_userData.filePath("fifo"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(m_userData.filePath("fifo"), userPath() + "/fifo.json"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(userPath() + "/plain-fifo.json").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(userPath() + "/missing", userPath() + "/dangling.json"));

  m_mapping.loadMappings();
  EXPECT_EQ(map("Good", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Hidden", "A"), (Texts{"b"})) << "a hidden file is a map file too";
  EXPECT_EQ(map("Full", "A"), (Texts{"c"})) << "a file of exactly the cap";
  EXPECT_EQ(map("Linked", "A"), (Texts{"d"})) << "a link to a regular file";
  EXPECT_EQ(map("Over", "A"), Texts{});
  // Devices, FIFOs and dangling links are no map files: one Warning, for the file over the cap.
  const QStringList warnings = TestLog::instance().lines().filter("[WARN");
  ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
  EXPECT_TRUE(warnings[0].contains("Failed to parse input mapping file: Type: file too large at line 0 column 0"));
  EXPECT_TRUE(warnings[0].contains("over.json"));
}

TEST_F(InputMappingTest, FailedCopiesOfTheInstalledFilesAreNotLogged)
{
  writeDefault("keyboard.json", R"({name: "k", idmatcher: "Keyboard", mapping: {A: "a"}})");
  writeDefault("remote.json", R"({name: "r", idmatcher: "CEC", mapping: {A: "r"}})");
  QFile::remove(m_resources.filePath("inputmaps.md"));
  writeFile(userPath() + "/default", "a file where the copies' folder would be");
  m_mapping.loadMappings();
  m_mapping.loadMappings();
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_FALSE(TestLog::instance().seen("[WARN"));
}

TEST_F(InputMappingTest, CopiesTheDefaultsAndTheFormatForTheUser)
{
  writeDefault("keyboard.json", R"({name: "k", idmatcher: "Keyboard"})");
  writeDefault("broken.json", "{");
  ASSERT_FALSE(QFileInfo::exists(userPath()));

  m_mapping.loadMappings();
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/default/keyboard.json"));
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/default/broken.json"));
  EXPECT_FALSE(QFileInfo::exists(userPath() + "/inputmaps.md")) << "not on the first start";

  m_mapping.loadMappings();
  EXPECT_TRUE(QFileInfo::exists(userPath() + "/inputmaps.md"));
  EXPECT_FALSE(TestLog::instance().seen("Failed to copy"));
}

TEST_F(InputMappingTest, NoInstalledMapsWalksNothing)
{
  QDir(defaultsPath()).removeRecursively();
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(m_resources.path()));
  writeFile(m_resources.filePath("cwd.json"), R"({name: "cwd", idmatcher: "Keyboard", mapping: {A: "cwd"}})");
  m_mapping.loadMappings();
  QDir::setCurrent(previous);
  EXPECT_EQ(map("Keyboard", "A"), Texts{});
  EXPECT_FALSE(QFileInfo::exists(userPath() + "/default/cwd.json"));
}

TEST_F(InputMappingTest, ReloadsAfterAnInPlaceWriteAndARenameSave)
{
  writeUser("keys.json", R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "first"}})");
  m_mapping.loadMappings();
  ASSERT_EQ(map("Keyboard", "A"), (Texts{"first"}));
  EXPECT_TRUE(m_mapping.watchedPaths().contains(QFileInfo(userPath() + "/keys.json").absoluteFilePath()));

  QSignalSpy changed(&m_mapping, &InputMapping::mappingChanged);
  {
    // Written in place: the folder itself does not change.
    QFile file(userPath() + "/keys.json");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "second"}})");
  }
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(map("Keyboard", "A"), (Texts{"second"}));
  EXPECT_TRUE(TestLog::instance().seen("Change to user input path, reloading mappings."));

  // Saved the way editors do: a new file renamed over the old one.
  changed.clear();
  writeFile(m_userData.filePath("keys.json.tmp"), R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "third"}})");
  ASSERT_TRUE(QFile::remove(userPath() + "/keys.json"));
  ASSERT_TRUE(QFile::rename(m_userData.filePath("keys.json.tmp"), userPath() + "/keys.json"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return map("Keyboard", "A") == Texts{"third"}; }, 10000));

  // The new file is watched again: a further in-place write is seen too.
  changed.clear();
  {
    QFile file(userPath() + "/keys.json");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(R"({name: "keys", idmatcher: "Keyboard", mapping: {A: "fourth"}})");
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return map("Keyboard", "A") == Texts{"fourth"}; }, 10000));
}

TEST(CachedRegexMatcher, RefusesPatternsOverTheirBudgetAndBoundsEveryMatch)
{
  TestLog::instance().forget();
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
    {"(a{40}){25}", true},
    {std::string(1000, 'a'), true},
    {"(.)\\1", true},  // a back-reference, as ECMAScript has it
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.pattern.substr(0, 40));
    EXPECT_EQ(matcher.add(row.pattern, action), row.added);
  }
  EXPECT_EQ(matcher.size(), 3u);
  EXPECT_EQ(matcher.match("xx").size(), 1u);
  EXPECT_TRUE(matcher.match("xy").empty());
  EXPECT_TRUE(matcher.match("b").empty());
  EXPECT_TRUE(TestLog::instance().seen("Could not compile pattern: ((.?){125}){125} for reason: pattern costs more"));
  EXPECT_TRUE(TestLog::instance().seen("pattern longer than 1000 bytes"));

  // The slowest patterns within the budget, as many as all maps may hold: one press stays short.
  CachedRegexMatcher slow(true);
  for (size_t i = 0; i < InputMapping::maxPatterns; ++i)
    ASSERT_TRUE(slow.add("(.*a){20}" + std::to_string(i), action));
  ASSERT_TRUE(slow.add("a+", action));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.match(std::string(60, 'a')).size(), 1u) << "only a+: the others give up at their limit";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(CachedRegexMatcher, MissesAreCachedToo)
{
  TestLog::instance().forget();
  CachedRegexMatcher matcher(true);
  matcher.add("K.*", std::make_shared<SingleAction>("k"));
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_TRUE(matcher.match("Other").empty());
    EXPECT_EQ(texts(matcher.match("Key")), (Texts{"k"}));
  }
  EXPECT_EQ(TestLog::instance().count("No match for: Other"), 1);
}

TEST(CachedRegexMatcher, WithoutDuplicatesTheLaterPatternReplacesAndEmptyRemoves)
{
  CachedRegexMatcher matcher(false);
  matcher.add("K.*", std::make_shared<SingleAction>("first"));
  matcher.add("Other", std::make_shared<SingleAction>("other"));
  matcher.add("K.*", std::make_shared<SingleAction>("second"));
  EXPECT_EQ(texts(matcher.match("Key")), (Texts{"second"}));

  CachedRegexMatcher removing(false);
  removing.add("K.*", std::make_shared<SingleAction>("first"));
  removing.add("K.*", std::make_shared<SingleAction>(""));
  EXPECT_TRUE(removing.match("Key").empty());
  EXPECT_EQ(removing.size(), 0u);
}

TEST_F(InputMappingTest, InstalledMapsLoadCleanlyAndSpeakTheWebClientsActions)
{
  installTheProgramsMaps();
  m_mapping.loadMappings();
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
  installTheProgramsMaps();
  m_mapping.loadMappings();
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
