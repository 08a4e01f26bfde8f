/*
 * Checks how a Connector subclass looks to a page on a QWebChannel. EchoConnector registers a
 * read-write "level" attribute, a write-only "token", an invokable ping and a levelChanged signal.
 * The first test inspects the published metadata; the second calls get, set, getAll and ping as a
 * page would and checks each reply and the one signal.
 */
#include "bridge/Connector.h"
#include "unit/bridge/BridgeTestUtil.h"
#include "unit/bridge/WebChannelClient.h"

#include <gtest/gtest.h>

namespace
{
class EchoConnector : public Connector
{
  Q_OBJECT
public:
  // The getter answers the current level; the setter converts with toInt, stores the value and
  // emits levelChanged.
  EchoConnector()
  {
    registerAttribute(
      "level", QMetaType::Int, [this] { return AttributeResponse(m_level, ResponseCode::Success); },
      [this](const QVariant& value) {
        m_level = value.toInt();
        Q_EMIT levelChanged(m_level);
        return ResponseCode::Success;
      });
    // Declared as a QString, so a value of another type is refused with code 2 before the setter
    // runs, as the object sent in the second test shows.
    registerWriteOnlyAttribute("token", QMetaType::QString, [](const QVariant&) { return ResponseCode::Success; });
  }

  // Answers {"errorCode":0} with no result.
  Q_INVOKABLE QVariantMap ping() { return makeSuccessResponse(); }

Q_SIGNALS:
  void levelChanged(int level);

private:
  int m_level = 1;
};

std::string json(const QJsonValue& value)
{
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

TEST(ConnectorOnWebChannel, PageSeesSlotsInvokablesAndSignalsButNoAttributesAsProperties)
{
  EchoConnector connector;
  QWebChannel channel;
  channel.registerObject("echo", &connector);
  WebChannelClient page(channel);

  const QJsonObject published = page.objects.value("echo").toObject();
  for (const char* method : {"get", "set", "getAll", "ping"})
    EXPECT_GE(page.methodIndex("echo", method), 0) << method;
  // Attribute calls are not slots and stay out of reach.
  EXPECT_LT(page.methodIndex("echo", "getAttribute"), 0);
  EXPECT_LT(page.methodIndex("echo", "setAttribute"), 0);
  EXPECT_GE(page.signalIndex("echo", "levelChanged"), 0);
  // QObject's own objectName is the only property.
  ASSERT_EQ(published.value("properties").toArray().size(), 1);
  EXPECT_EQ(published.value("properties").toArray().at(0).toArray().at(1).toString(), "objectName");
}

TEST(ConnectorOnWebChannel, RepliesArriveAsThePageReadsThem)
{
  EchoConnector connector;
  QWebChannel channel;
  channel.registerObject("echo", &connector);
  WebChannelClient page(channel);
  page.connectSignal("echo", "levelChanged");

  // get takes one argument, an array of names; level answers its initial 1, token is write-only
  // (56), nope is unknown (51), and any failure makes the top-level code 1.
  EXPECT_EQ(
    json(page.invoke("echo", "get", QJsonArray{QJsonValue(QJsonArray{"level", "token", "nope"})})),
    R"([{"errorCode":1,"result":{"level":{"errorCode":0,"result":1},"nope":{"errorCode":51,"result":null},"token":{"errorCode":56,"result":null}}}])");
  // A JavaScript number arrives as a double; the setter converts it.
  EXPECT_EQ(
    json(page.invoke("echo", "set", {QJsonObject{{"level", 4}, {"token", QJsonObject{}}}})),
    R"([{"errorCode":0,"result":{"level":{"errorCode":0,"result":null},"token":{"errorCode":2,"result":null}}}])");
  // token still fails as write-only, so getAll's top-level code is 1.
  EXPECT_EQ(
    json(page.invoke("echo", "getAll")),
    R"([{"errorCode":1,"result":{"level":{"errorCode":0,"result":4},"token":{"errorCode":56,"result":null}}}])");
  EXPECT_EQ(json(page.invoke("echo", "ping")), R"([{"errorCode":0}])");

  // Only the level write emitted a signal, carrying 4.
  const QList<QJsonObject> sent = page.takeSignals();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(json(sent[0].value("args")), R"([[4]])");
  EXPECT_EQ(sent[0].value("object").toString(), "echo");
}
}  // namespace

#include "webchannel_test.moc"
