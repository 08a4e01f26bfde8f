#include "input/EventFilter.h"
#include "input/InputMapping.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

class InputMappingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    qputenv("DORV_USERDATA_DIR", m_userData.path().toUtf8());
    qputenv("DORV_RESOURCE_PATH", m_resources.path().toUtf8());
    QDir().mkpath(defaultsPath());
    writeFile(m_resources.filePath("inputmaps.md"), "# maps\n");
  }
  void TearDown() override
  {
    qunsetenv("DORV_USERDATA_DIR");
    qunsetenv("DORV_RESOURCE_PATH");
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

  QTemporaryDir m_userData;
  QTemporaryDir m_resources;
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
  writeUser("broken.json", "{name: \"broken\",\n  idmatcher: \"Keyboard\"\n  mapping: {}}");
  writeUser("noname.json", R"({idmatcher: "Keyboard"})");
  writeUser("noid.json", R"({name: "noid", idmatcher: ""})");
  writeUser("badid.json", R"({name: "badid", idmatcher: "(", mapping: {A: "badid"}})");
  writeUser("badkey.json", R"({name: "badkey", idmatcher: "Keyboard|Other", mapping: {"[": "x", B: "b"}})");
  m_mapping.loadMappings();

  EXPECT_EQ(map("Keyboard", "A"), (Texts{"a"}));
  EXPECT_EQ(map("Keyboard", "B"), (Texts{"b"}));
  TestLog& log = TestLog::instance();
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Type: string expected at line 0 column 0"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Type: comma expected at line 3 column 3"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'name' from mapping file"));
  EXPECT_TRUE(log.seen("Failed to parse input mapping file: Missing element 'idmatcher' from mapping file"));
  EXPECT_TRUE(log.seen("Could not compile pattern: ( for reason:"));
  EXPECT_TRUE(log.seen("Could not compile pattern: [ for reason:"));
  EXPECT_TRUE(log.seen("broken.json"));  // the file is named in the line's context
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

TEST(CachedRegexMatcher, RefusesPatternsThatWouldStallOrCrash)
{
  TestLog::instance().forget();
  CachedRegexMatcher matcher(true);
  const auto action = std::make_shared<SingleAction>("hit");

  ASSERT_TRUE(matcher.add("(.*)*X", action));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(matcher.match(std::string(30, 'a')).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(matcher.match(std::string(30, 'a') + "X").size(), 1u);

  EXPECT_FALSE(matcher.add("(a)\\1", action)) << "a back-reference needs backtracking";
  EXPECT_FALSE(matcher.add(std::string(30000, '('), action));
  EXPECT_FALSE(matcher.add(std::string(1001, 'a'), action));
  EXPECT_TRUE(matcher.add(std::string(1000, 'a'), action));
  EXPECT_EQ(matcher.size(), 2u);
  EXPECT_TRUE(TestLog::instance().seen("pattern longer than 1000 bytes"));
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
  qputenv("DORV_RESOURCE_PATH", qgetenv("DORV_SOURCE_DIR") + "/resources");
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
  qputenv("DORV_RESOURCE_PATH", qgetenv("DORV_SOURCE_DIR") + "/resources");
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
