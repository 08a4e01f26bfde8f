/*
 * Tests the page-facing "settings" and "storage" objects over a settings store that is backed by
 * an INI file in a temporary directory, calling them through a WebChannelClient as a page would.
 * The fixture builds the store, registers the connectors on a QWebChannel and subscribes to
 * settings.onChanged, so each test can compare JSON replies, emitted signal arguments and what the
 * store itself holds. restart drops everything and rebuilds it over the same file, which shows
 * what actually persisted.
 */
#include "bridge/Connectors.h"
#include "core/Settings.h"
#include "unit/bridge/BridgeTestUtil.h"
#include "unit/bridge/WebChannelClient.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace
{
// QJsonDocument only serialises arrays or objects, so the value is wrapped in a one-element array;
// a reply {"errorCode":0} therefore prints as [{"errorCode":0}], the shape every expectation in
// this file uses.
std::string json(const QJsonValue& value)
{
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// The positional argument list that invoke passes to a slot, here with one argument.
QJsonArray args(const QJsonValue& a)
{
  return QJsonArray{a};
}

// The same with two arguments, as setItem takes a key and a value.
QJsonArray args(const QJsonValue& a, const QJsonValue& b)
{
  return QJsonArray{a, b};
}

// The settings and storage objects over a real settings file, as a page reaches them.
class SettingsBridge : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The settings file lives in this directory, so the test stops at once if it could not be
    // created.
    ASSERT_TRUE(dir.isValid());
    start();
  }

  void start()
  {
    // The file path is fixed inside dir, so each start after a restart reopens the same file and
    // sees only what was written to it.
    auto file = std::make_shared<QSettings>(dir.filePath("dorv.ini"), QSettings::IniFormat);
    store = std::make_shared<Settings>(QStringList{"DorvTaldo"}, file);
    BridgeServices services;
    services.settings = store;
    // Only the settings service is filled in; the objects under test here are "settings" and
    // "storage".
    connectors = std::make_unique<Connectors>(services);
    channel = std::make_unique<QWebChannel>();
    connectors->registerObjects(channel.get());
    // The client is constructed over the channel it reads, so it must not outlive that channel.
    page = std::make_unique<WebChannelClient>(*channel);
    // Without this subscription, onChanged emissions would not be collected and signalArgs would
    // always come back empty.
    page->connectSignal("settings", "onChanged");
  }

  // Ends the run as the program does: the store is gone (every write on disk) before the bridge.
  void restart()
  {
    // The page is dropped first because it was built over the channel.
    page.reset();
    store.reset();
    connectors.reset();
    channel.reset();
    // Rebuilding over the same path means any value that is visible afterwards was read back from
    // disk.
    start();
  }

  // Takes the signals gathered since the previous call and turns each message's "args" into
  // compact JSON; because they are taken, consecutive checks see only new emissions.
  QStringList signalArgs()
  {
    QStringList found;
    for (const QJsonObject& message : page->takeSignals())
      found << QString::fromStdString(json(message.value("args")));
    return found;
  }

  // Declared first, so it is destroyed last, after the page, channel, connectors and store that
  // use its file.
  QTemporaryDir dir;
  std::shared_ptr<Settings> store;
  std::unique_ptr<Connectors> connectors;
  std::unique_ptr<QWebChannel> channel;
  std::unique_ptr<WebChannelClient> page;
};

TEST_F(SettingsBridge, StorageItemsRoundTripAndSurviveARestart)
{
  struct Item
  {
    const char* key;
    const char* value;
    const char* reply;  // what getItem answers, before and after the restart
  };
  // Every value goes in as a string; the replies show that getItem answers "42" as the number 42
  // and "true" as a boolean, but keeps "0.8" as a string.
  const std::vector<Item> items = {
    {"name", "Living room", R"([{"errorCode":0,"result":"Living room"}])"},
    {"count", "42", R"([{"errorCode":0,"result":42}])"},
    {"enabled", "true", R"([{"errorCode":0,"result":true}])"},
    {"ratio", "0.8", R"([{"errorCode":0,"result":"0.8"}])"},
    {"with space", "a=b;c", R"([{"errorCode":0,"result":"a=b;c"}])"},
  };
  for (const Item& item : items)
    EXPECT_EQ(json(page->invoke("storage", "setItem", args(item.key, item.value))), R"([{"errorCode":0}])");
  // A shell setting outside the page's storage, used at the end to show that clear leaves it
  // alone.
  store->set("ui/keepOnTop", 1);

  // Run 0 reads the values as written and run 1 reads them after the restart at the end of run 0.
  for (int run = 0; run < 2; ++run)
  {
    for (const Item& item : items)
      EXPECT_EQ(json(page->invoke("storage", "getItem", args(item.key))), item.reply) << item.key << " run " << run;
    // Keys come back sorted by name, and the shell's ui/keepOnTop is not among them.
    EXPECT_EQ(json(page->invoke("storage", "itemKeys")),
              R"([{"errorCode":0,"result":["count","enabled","name","ratio","with space"]}])");
    // A key that was never set answers success with no result at all, rather than an error.
    EXPECT_EQ(json(page->invoke("storage", "getItem", args("never"))), R"([{"errorCode":0}])");
    restart();
  }

  EXPECT_EQ(json(page->invoke("storage", "removeItem", args("count"))), R"([{"errorCode":0}])");
  EXPECT_EQ(json(page->invoke("storage", "getItem", args("count"))), R"([{"errorCode":0}])");
  EXPECT_EQ(json(page->invoke("storage", "clear")), R"([{"errorCode":0}])");
  // The restart shows that the removal and the clear reached the file.
  restart();
  EXPECT_EQ(json(page->invoke("storage", "itemKeys")), R"([{"errorCode":0,"result":[]}])");
  EXPECT_EQ(json(page->invoke("storage", "getItem", args("name"))), R"([{"errorCode":0}])");
  EXPECT_EQ(store->get("ui/keepOnTop"), QVariant(1));  // the shell's own settings stay
}

TEST_F(SettingsBridge, StorageRefusesKeysThatAreNotPlainNames)
{
  // A stored "a" lets the keys below that start or end with "a" test that they cannot reach or
  // shadow it.
  page->invoke("storage", "setItem", args("a", "1"));
  // Written straight into the store under the storage prefix, so it exists without ever passing
  // the key check.
  store->set("web/a/b", "below a");  // as an older file may hold
  store->set("ui/keepOnTop", 2);

  // Empty keys, keys with any slash or backslash, and a path that tries to climb into the shell's
  // own settings.
  for (const char* key : {"", "/", "a/", "/a", "x//y", "a/b", "../ui/keepOnTop", "a\\b"})
  {
    // Each key is refused with 51 for setItem, removeItem and getItem alike.
    EXPECT_EQ(json(page->invoke("storage", "setItem", args(key, "new"))), R"([{"errorCode":51}])") << key;
    EXPECT_EQ(json(page->invoke("storage", "removeItem", args(key))), R"([{"errorCode":51}])") << key;
    EXPECT_EQ(json(page->invoke("storage", "getItem", args(key))), R"([{"errorCode":51}])") << key;
  }
  restart();
  // After the restart, the "a/b" entry written directly is still listed, and none of the refused
  // writes created a key.
  EXPECT_EQ(json(page->invoke("storage", "itemKeys")), R"([{"errorCode":0,"result":["a","a/b"]}])");
  // Neither setItem("a/", ...) nor removeItem("/a") touched the stored "a".
  EXPECT_EQ(store->get("web/a"), QVariant(1));
  EXPECT_EQ(store->get("ui/keepOnTop"), QVariant(2));
  // Had "x//y" been accepted, it would have landed under web/x/y.
  EXPECT_FALSE(store->get("web/x/y").isValid());
}

TEST_F(SettingsBridge, SettingsAnswersBothAttributesAndEchoesOnlyWhatThePageShouldHear)
{
  // With nothing stored yet, both attributes answer success with a null result.
  EXPECT_EQ(
    json(page->invoke("settings", "getAll")),
    R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":0,"result":null},"webInspectorPort":{"errorCode":0,"result":null}}}])");

  // A successful set answers per name, writes the store at ui/keepOnTop and emits onChanged with a
  // [name, value] pair.
  EXPECT_EQ(json(page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", 2}}))),
            R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":0,"result":null}}}])");
  EXPECT_EQ(store->get("ui/keepOnTop"), QVariant(2));
  EXPECT_EQ(signalArgs(), QStringList{R"([["keepOnTop",2]])"});

  // Names the object does not have answer 51 each; the known one is written.
  EXPECT_EQ(json(page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", 1}, {"a", 5}, {"b", 6}}))),
            R"([{"errorCode":0,"result":{"a":{"errorCode":51,"result":null},"b":{"errorCode":51,"result":null},)"
            R"("keepOnTop":{"errorCode":0,"result":null}}}])");
  // The unknown names did not stop the known one from being written.
  EXPECT_EQ(store->get("ui/keepOnTop"), QVariant(1));
  EXPECT_EQ(signalArgs(), QStringList{R"([["keepOnTop",1]])"});

  // The page's own port write is not echoed; the same change from elsewhere is.
  EXPECT_EQ(json(page->invoke("settings", "set", args(QJsonObject{{"webInspectorPort", 9222}}))),
            R"([{"errorCode":0,"result":{"webInspectorPort":{"errorCode":0,"result":null}}}])");
  EXPECT_EQ(signalArgs(), QStringList{});
  // The port lives at debug/webInspectorPort in the store; a write there from outside the page is
  // echoed with the attribute name.
  store->set("debug/webInspectorPort", 9333);
  EXPECT_EQ(signalArgs(), QStringList{R"([["webInspectorPort",9333]])"});

  // Only the name part is compared, and a removal is announced with null.
  page->invoke("storage", "setItem", args("keepOnTop", "mine"));
  // Removing the store entry emits onChanged with a null value.
  store->remove("ui/keepOnTop");
  EXPECT_EQ(signalArgs(), (QStringList{R"([["keepOnTop","mine"]])", R"([["keepOnTop",null]])"}));

  // A text that is not a number becomes 0; an object is the wrong type and changes nothing.
  EXPECT_EQ(json(page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", "often"}}))),
            R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":0,"result":null}}}])");
  // The text "often" is stored as 0 and the reply is still success.
  EXPECT_EQ(store->get("ui/keepOnTop"), QVariant(0));
  // Code 2 marks a value of the wrong type; the earlier 0 stays in place.
  EXPECT_EQ(json(page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", QJsonObject{}}}))),
            R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":2,"result":null}}}])");

  restart();
  // Both values written during the test, 0 and 9333, come back after the restart.
  EXPECT_EQ(
    json(page->invoke("settings", "getAll")),
    R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":0,"result":0},"webInspectorPort":{"errorCode":0,"result":9333}}}])");
}

TEST_F(SettingsBridge, InspectorPortIsAcceptedOnlyAsATcpPort)
{
  // Each pair is a value sent from the page and the error code expected for it; the valid range
  // runs from 1 to 65535, and a numeric string counts.
  const std::vector<std::pair<QJsonValue, int>> cases = {
    {1, 0},
    {65535, 0},
    {"8080", 0},
    {0, 2},
    {65536, 2},
    {-1, 2},
    {9222.5, 2},
    // Numbers that would wrap on their way to an int, or overflow the conversion itself.
    {4294976518.0, 2},
    {8589934597.0, 2},
    {1e308, 2},
    {-1e308, 2},
    {"abc", 2},
    {"", 2},
    {true, 2},
    {QJsonValue::Null, 2},
    {QJsonObject{}, 2},
    {QJsonArray{9222}, 2},
  };
  for (const auto& [value, code] : cases)
  {
    // Resetting to 7000 before each case lets a refused case prove that it left the stored port
    // unchanged.
    store->set("debug/webInspectorPort", 7000);
    const QJsonValue reply = page->invoke("settings", "set", args(QJsonObject{{"webInspectorPort", value}}));
    EXPECT_EQ(reply["result"]["webInspectorPort"]["errorCode"].toInt(), code) << json(value);
    if (code != 0)
      EXPECT_EQ(store->get("debug/webInspectorPort"), QVariant(7000)) << json(value);
    else
      EXPECT_EQ(store->get("debug/webInspectorPort"), QVariant(value.toVariant().toInt())) << json(value);
  }
}

TEST_F(SettingsBridge, KeepOnTopRefusesNumbersThatWouldWrap)
{
  // keepOnTop takes any int, so 7 and 2147483647 pass, but 2147483648 does not fit; 4294967298
  // would wrap to 2 and 8589934597 to 5; 1.5 is not whole.
  const std::vector<std::pair<QJsonValue, int>> cases = {
    {0, 0},
    {2, 0},
    {7, 0},
    {"1", 0},
    {2147483647.0, 0},
    {2147483648.0, 2},
    {4294967298.0, 2},
    {8589934597.0, 2},
    {1e308, 2},
    {-1e308, 2},
    {1.5, 2},
  };
  for (const auto& [value, code] : cases)
  {
    // Resetting to 1 before each case lets a refused case be checked against that value.
    store->set("ui/keepOnTop", 1);
    const QJsonValue reply = page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", value}}));
    EXPECT_EQ(reply["result"]["keepOnTop"]["errorCode"].toInt(), code) << json(value);
    const QVariant expected = code != 0 ? QVariant(1) : QVariant(value.toVariant().toInt());
    EXPECT_EQ(store->get("ui/keepOnTop"), expected) << json(value);
  }
}

TEST_F(SettingsBridge, ReleasedStoreAnswersWithoutActing)
{
  page->invoke("storage", "setItem", args("kept", "yes"));
  // Only the fixture's reference is dropped; the test expects the connectors to act as though the
  // store is gone.
  store.reset();

  // get reports 53 for each name and 1 overall, since no name could be read.
  EXPECT_EQ(
    json(page->invoke("settings", "get", args(QJsonArray{"keepOnTop", "webInspectorPort"}))),
    R"([{"errorCode":1,"result":{"keepOnTop":{"errorCode":53,"result":null},"webInspectorPort":{"errorCode":53,"result":null}}}])");
  // set reports 54 for each name, yet its top-level code stays 0.
  EXPECT_EQ(
    json(page->invoke("settings", "set", args(QJsonObject{{"keepOnTop", 1}, {"webInspectorPort", 9222}}))),
    R"([{"errorCode":0,"result":{"keepOnTop":{"errorCode":54,"result":null},"webInspectorPort":{"errorCode":54,"result":null}}}])");
  // Every storage slot still answers success, with no result, and does nothing.
  for (const char* slot : {"itemKeys", "clear"})
    EXPECT_EQ(json(page->invoke("storage", slot)), R"([{"errorCode":0}])") << slot;
  EXPECT_EQ(json(page->invoke("storage", "getItem", args("kept"))), R"([{"errorCode":0}])");
  EXPECT_EQ(json(page->invoke("storage", "setItem", args("kept", "no"))), R"([{"errorCode":0}])");
  EXPECT_EQ(json(page->invoke("storage", "removeItem", args("kept"))), R"([{"errorCode":0}])");

  restart();
  // "kept" still holds "yes", so the setItem and removeItem made after the release never reached
  // the file.
  EXPECT_EQ(json(page->invoke("storage", "getItem", args("kept"))), R"([{"errorCode":0,"result":"yes"}])");
}
}  // namespace
