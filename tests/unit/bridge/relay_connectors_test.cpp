/*
 * Tests the connector registry end to end: a Bridge fixture publishes the connectors over fake
 * services on a web channel, and a WebChannelClient plays the page, invoking methods, subscribing
 * to signals and reading the JSON replies. Service-side changes are driven through the fakes'
 * helpers, then each test checks what the page received and what the shared TestLog recorded since
 * the fixture was built.
 */
#include "bridge/Connectors.h"
#include "bridge/SimpleConnector.h"
#include "unit/TestLog.h"
#include "unit/bridge/BridgeTestUtil.h"
#include "unit/bridge/FakeServices.h"
#include "unit/bridge/WebChannelClient.h"

#include <gtest/gtest.h>

namespace
{
// A QJsonDocument holds only an object or an array, so the value is wrapped in a one-element
// array; expectations therefore read as [reply].
std::string json(const QJsonValue& value)
{
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// Packs one value as the method's single argument.
QJsonArray args(const QJsonValue& value)
{
  return QJsonArray{value};
}

// The registry over scripted services, published on a channel that a test page talks to.
struct Bridge
{
  explicit Bridge(bool withServices = true)
  {
    // Reading the log here moves its offset past earlier output, so later lines() calls see only
    // what this bridge logs.
    TestLog::instance().lines();
    if (withServices)
    {
      services.display = &display;
      services.input = &input;
      services.mediaServer = &server;
      services.updater = &updater;
      services.player = &player;
    }
    // Objects are registered before the client is made, because the client's constructor asks the
    // channel for the published objects once.
    connectors = std::make_unique<Connectors>(services);
    connectors->registerObjects(&channel);
    page = std::make_unique<WebChannelClient>(channel);
  }

  // The fakes are declared before services, connectors and page, so they are destroyed after them.
  FakeDisplay display;
  FakeInput input;
  FakeMediaServer server;
  FakeUpdater updater;
  SimpleConnector player;
  BridgeServices services;
  QWebChannel channel;
  std::unique_ptr<Connectors> connectors;
  std::unique_ptr<WebChannelClient> page;
};

TEST(Connectors, PublishesOnlyTheObjectsWhoseServicesExist)
{
  Bridge full;
  // Five objects from five services, listed in key order; "user" appears although no service of
  // that name is set.
  EXPECT_EQ(full.page->objects.keys(), (QStringList{"display", "input", "player", "server", "user"}));
  Bridge bare(false);
  EXPECT_EQ(bare.page->objects.keys(), QStringList{});
}

TEST(Connectors, DisplayAnswersTheCurrentModeAndRelaysTheRate)
{
  Bridge bridge;
  auto& page = *bridge.page;
  page.connectSignal("display", "refreshRateChanged");

  // Before a mode is set the fake answers an empty map, relayed as {}.
  EXPECT_EQ(json(page.invoke("display", "get", args(QJsonArray{"currentDisplayMode"}))),
            R"([{"errorCode":0,"result":{"currentDisplayMode":{"errorCode":0,"result":{}}}}])");
  bridge.display.mode = {{"refreshRate", 23.976}, {"width", 3840}, {"height", 2160}};
  EXPECT_EQ(
    json(page.invoke("display", "getAll")),
    R"([{"errorCode":0,"result":{"currentDisplayMode":{"errorCode":0,"result":{"height":2160,"refreshRate":23.976,"width":3840}}}}])");
  // A set is refused per key with 55, the code the connector test shows for a read-only attribute.
  EXPECT_EQ(json(page.invoke("display", "set", args(QJsonObject{{"currentDisplayMode", QJsonObject{}}}))),
            R"([{"errorCode":0,"result":{"currentDisplayMode":{"errorCode":55,"result":null}}}])");

  bridge.display.changeRate(59.94);
  bridge.display.changeRate(0);  // an unknown rate is relayed like any other
  const QList<QJsonObject> sent = page.takeSignals();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(json(sent[0].value("args")), R"([[59.94]])");
  EXPECT_EQ(json(sent[1].value("args")), R"([[0]])");
  const QStringList lines = TestLog::instance().lines().filter("[DisplayConnector]");
  ASSERT_EQ(lines.size(), 2);
  // The rate is logged at INFO with six decimals, so 59.94 appears as 59.940000.
  EXPECT_TRUE(lines[0].contains("[INFO ]") && lines[0].endsWith("[DisplayConnector] Refresh rate is 59.940000Hz"))
    << lines[0].toStdString();
}

TEST(Connectors, InputDeliversActionListsUnchanged)
{
  Bridge bridge;
  auto& page = *bridge.page;
  page.connectSignal("input", "onKeyReceived");

  bridge.input.send({"down", "enter"});
  // An empty list is still relayed, and logged as [].
  bridge.input.send({});
  const QList<QJsonObject> sent = page.takeSignals();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(json(sent[0].value("args")), R"([[["down","enter"]]])");
  EXPECT_EQ(json(sent[1].value("args")), R"([[[]]])");
  const QStringList lines = TestLog::instance().lines().filter("[InputConnector]");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(R"([InputConnector] Sending actions to UI: ["down","enter"])"))
    << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith("Sending actions to UI: []")) << lines[1].toStdString();
}

TEST(Connectors, ServerAnswersItsAddressAndAnnouncesPortChanges)
{
  Bridge bridge;
  auto& page = *bridge.page;
  page.connectSignal("server", "onChanged");

  EXPECT_EQ(
    json(page.invoke("server", "getAll")),
    R"([{"errorCode":0,"result":{"address":{"errorCode":0,"result":"127.0.0.1"},"port":{"errorCode":0,"result":0},"protocol":{"errorCode":0,"result":"http"}}}])");
  EXPECT_EQ(json(page.invoke("server", "set", args(QJsonObject{{"port", 1}}))),
            R"([{"errorCode":0,"result":{"port":{"errorCode":55,"result":null}}}])");

  bridge.server.changePort(32701);
  const QList<QJsonObject> sent = page.takeSignals();
  ASSERT_EQ(sent.size(), 1);
  // The signal carries the attribute's name and its new value.
  EXPECT_EQ(json(sent[0].value("args")), R"([["port",32701]])");
  const QStringList lines = TestLog::instance().lines();
  // The change is logged twice at DEBUG, once by the server connector and once by the registry.
  EXPECT_EQ(lines.filter("[DEBUG]").filter("[ServerConnector] Tiko server port is now 32701.").size(), 1);
  EXPECT_EQ(lines.filter("[DEBUG]").filter("[Connectors] Tiko server attribute port is now 32701.").size(), 1);
  // get reads the port back from the fake's boundPort, now 32701.
  EXPECT_EQ(json(page.invoke("server", "get", args(QJsonArray{"port"}))),
            R"([{"errorCode":0,"result":{"port":{"errorCode":0,"result":32701}}}])");
}

TEST(Connectors, UserHandsItsSecretsOnAndNeverLogsThem)
{
  Bridge bridge;
  auto& page = *bridge.page;
  const QString token = "tok-5f1e0c9a7b";
  const QString client = "client-88d2e41";

  // Both attributes answer 56 to a read, so the top-level code is 1.
  EXPECT_EQ(
    json(page.invoke("user", "getAll")),
    R"([{"errorCode":1,"result":{"accessToken":{"errorCode":56,"result":null},"clientID":{"errorCode":56,"result":null}}}])");
  EXPECT_EQ(
    json(page.invoke("user", "set", args(QJsonObject{{"accessToken", token}, {"clientID", client}}))),
    R"([{"errorCode":0,"result":{"accessToken":{"errorCode":0,"result":null},"clientID":{"errorCode":0,"result":null}}}])");
  // The access token goes to both the media server and the updater, the client ID to the media
  // server only.
  EXPECT_EQ(bridge.server.token, token);
  EXPECT_EQ(bridge.updater.token, token);
  EXPECT_EQ(bridge.server.clientID, client);

  // An object is not a text: nothing is handed on.
  EXPECT_EQ(json(page.invoke("user", "set", args(QJsonObject{{"accessToken", QJsonObject{{"t", token}}}}))),
            R"([{"errorCode":0,"result":{"accessToken":{"errorCode":2,"result":null}}}])");
  EXPECT_EQ(bridge.updater.token, token);

  // Not even a part of either secret reaches the log.
  const QString log = TestLog::instance().lines().join('\n');
  // Searches for six characters after each secret's first hyphen, so a log that held only part of
  // a secret would still fail the test.
  for (const QString& secret : {token, client})
    EXPECT_FALSE(log.contains(secret.mid(secret.indexOf('-') + 1, 6))) << log.toStdString();
}

TEST(Connectors, UserWithoutAnUpdaterStillReachesTheServer)
{
  FakeMediaServer server;
  BridgeServices services;
  services.mediaServer = &server;
  Connectors connectors(services);
  QWebChannel channel;
  connectors.registerObjects(&channel);
  WebChannelClient page(channel);
  // With only a media server set, the user object is still published and set succeeds.
  EXPECT_EQ(json(page.invoke("user", "set", args(QJsonObject{{"accessToken", "t"}}))),
            R"([{"errorCode":0,"result":{"accessToken":{"errorCode":0,"result":null}}}])");
  EXPECT_EQ(server.token, "t");
}
TEST(Connectors, RelaysAnswerZeroOnceTheirServiceHasGone)
{
  auto display = std::make_unique<FakeDisplay>();
  auto server = std::make_unique<FakeMediaServer>();
  FakeUpdater updater;
  BridgeServices services;
  services.display = display.get();
  services.mediaServer = server.get();
  services.updater = &updater;
  Connectors connectors(services);
  QWebChannel channel;
  connectors.registerObjects(&channel);
  WebChannelClient page(channel);
  // The display and server fakes are destroyed after registration while the updater lives on, so
  // each relay must answer without its service.
  display.reset();
  server.reset();

  struct Case
  {
    const char* object;
    const char* method;
    QJsonArray arguments;
    const char* reply;
  };
  // Without their services, display answers an empty mode and server empty texts and port 0, while
  // user set still succeeds per key.
  const std::vector<Case> cases = {
    {"display", "getAll", {}, R"([{"errorCode":0,"result":{"currentDisplayMode":{"errorCode":0,"result":{}}}}])"},
    {"server",
     "getAll",
     {},
     R"([{"errorCode":0,"result":{"address":{"errorCode":0,"result":""},"port":{"errorCode":0,"result":0},"protocol":{"errorCode":0,"result":""}}}])"},
    {"user", "set", args(QJsonObject{{"accessToken", "late"}, {"clientID", "c"}}),
     R"([{"errorCode":0,"result":{"accessToken":{"errorCode":0,"result":null},"clientID":{"errorCode":0,"result":null}}}])"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.object) + "." + c.method);
    EXPECT_EQ(json(page.invoke(c.object, c.method, c.arguments)), c.reply);
  }
  EXPECT_EQ(updater.token, "late");  // the updater is still there and still gets the token
}
}  // namespace
