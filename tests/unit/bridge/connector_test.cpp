#include "bridge/Connector.h"
#include "unit/bridge/BridgeTestUtil.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <vector>

namespace
{
// Two read-write attributes, one of each restricted kind and one whose value is not available;
// every setter call is recorded.
class TestConnector : public Connector
{
public:
  TestConnector()
  {
    registerAttribute(
      "count", QMetaType::Int, [this] { return AttributeResponse(m_count, ResponseCode::Success); },
      [this](const QVariant& value) {
        calls.push_back("count");
        m_count = value.toInt();
        return ResponseCode::Success;
      });
    registerAttribute(
      "name", QMetaType::QString, [this] { return AttributeResponse(m_name, ResponseCode::Success); },
      [this](const QVariant& value) {
        calls.push_back("name");
        m_name = value.toString();
        return ResponseCode::Success;
      });
    registerReadOnlyAttribute("fixed", QMetaType::Bool, [] { return AttributeResponse(true, ResponseCode::Success); });
    registerWriteOnlyAttribute("secret", QMetaType::QString, [this](const QVariant&) {
      calls.push_back("secret");
      return ResponseCode::Success;
    });
    registerReadOnlyAttribute("gone", QMetaType::Int,
                              [] { return AttributeResponse(ResponseCode::AttributeReadFailed); });
  }

  std::vector<std::string> calls;

private:
  int m_count = 7;
  QString m_name = "seven";
};

QStringList keysOf(const char* jsonArray)
{
  QStringList keys;
  for (const QJsonValue& v : QJsonDocument::fromJson(jsonArray).array())
    keys << v.toString();
  return keys;
}

struct GetCase
{
  const char* keys;
  const char* reply;
};

TEST(Connector, GetAnswersEveryKeyAndFlagsAnyFailure)
{
  const std::vector<GetCase> cases = {
    {R"([])", R"({"errorCode":0,"result":{}})"},
    {R"(["count","name"])",
     R"({"errorCode":0,"result":{"count":{"errorCode":0,"result":7},"name":{"errorCode":0,"result":"seven"}}})"},
    {R"(["count","nope"])",
     R"({"errorCode":1,"result":{"count":{"errorCode":0,"result":7},"nope":{"errorCode":51,"result":null}}})"},
    {R"(["count","count"])", R"({"errorCode":0,"result":{"count":{"errorCode":0,"result":7}}})"},
    {R"(["secret"])", R"({"errorCode":1,"result":{"secret":{"errorCode":56,"result":null}}})"},
    {R"(["fixed","gone"])",
     R"({"errorCode":1,"result":{"fixed":{"errorCode":0,"result":true},"gone":{"errorCode":53,"result":null}}})"},
  };
  for (const GetCase& c : cases)
  {
    TestConnector connector;
    EXPECT_EQ(json(connector.get(keysOf(c.keys))), c.reply) << c.keys;
  }
}

struct SetCase
{
  const char* data;
  const char* reply;
  std::vector<std::string> calls;
};

TEST(Connector, SetChecksTypeAndAccessBeforeRunningTheSetter)
{
  const std::vector<SetCase> cases = {
    {R"({})", R"({"errorCode":0,"result":{}})", {}},
    {R"({"count":3,"name":"three"})",
     R"({"errorCode":0,"result":{"count":{"errorCode":0,"result":null},"name":{"errorCode":0,"result":null}}})",
     {"count", "name"}},
    // An object converts to neither an int nor a text; an array not to an int.
    {R"({"count":{"a":1},"name":{"b":2}})",
     R"({"errorCode":0,"result":{"count":{"errorCode":2,"result":null},"name":{"errorCode":2,"result":null}}})",
     {}},
    {R"({"count":[1,2]})", R"({"errorCode":0,"result":{"count":{"errorCode":2,"result":null}}})", {}},
    {R"({"fixed":false,"secret":"s","nope":1})",
     R"({"errorCode":0,"result":{"fixed":{"errorCode":55,"result":null},"nope":{"errorCode":51,"result":null},"secret":{"errorCode":0,"result":null}}})",
     {"secret"}},
  };
  for (const SetCase& c : cases)
  {
    TestConnector connector;
    EXPECT_EQ(json(connector.set(parseMap(c.data))), c.reply) << c.data;
    EXPECT_EQ(connector.calls, c.calls) << c.data;
  }
}

// A map with more entries than the connector has attributes holds a name that is none of them:
// one refusal, no setter run and no per-key reply built.
TEST(Connector, SetRefusesAMapWithMoreEntriesThanAttributes)
{
  TestConnector connector;
  QVariantMap many;
  for (int i = 0; i < 100000; ++i)
    many.insert(QStringLiteral("count%1").arg(i), i);
  many.insert("count", 1);
  EXPECT_EQ(json(connector.set(many)), R"({"errorCode":51,"result":null})");
  const QVariantMap six{{"count", 1}, {"name", "n"}, {"fixed", true}, {"secret", "s"}, {"gone", 1}, {"nope", 1}};
  EXPECT_EQ(json(connector.set(six)), R"({"errorCode":51,"result":null})");
  EXPECT_TRUE(connector.calls.empty());

  // As many entries as attributes still run, each with its own answer.
  QVariantMap five = six;
  five.remove("nope");
  EXPECT_EQ(connector.set(five).value("result").toMap().size(), 5);
  EXPECT_EQ(connector.calls, (std::vector<std::string>{"count", "name", "secret"}));
}

TEST(Connector, SetterReceivesTheValueUnconvertedAndGetSeesTheChange)
{
  TestConnector connector;
  connector.set({{"count", 4.6}, {"name", 12}});
  EXPECT_EQ(json(connector.get({"count", "name"})),
            R"({"errorCode":0,"result":{"count":{"errorCode":0,"result":5},"name":{"errorCode":0,"result":"12"}}})");
}

TEST(Connector, GetAllAsksEveryAttributeInNameOrder)
{
  TestConnector connector;
  const QVariantMap reply = connector.getAll();
  EXPECT_EQ(reply.value("errorCode").toInt(), 1);  // "gone" and "secret" fail
  EXPECT_EQ(reply.value("result").toMap().keys(), (QStringList{"count", "fixed", "gone", "name", "secret"}));
}

TEST(Connector, SlotRepliesLeaveANullResultOut)
{
  EXPECT_EQ(json(Connector::makeSuccessResponse()), R"({"errorCode":0})");
  EXPECT_EQ(json(Connector::makeSuccessResponse(QString())), R"({"errorCode":0})");
  EXPECT_EQ(json(Connector::makeSuccessResponse(QStringList{})), R"({"errorCode":0,"result":[]})");
  EXPECT_EQ(json(Connector::makeErrorResponse(ResponseCode::PowerActionFailed)), R"({"errorCode":1101})");
  EXPECT_EQ(json(AttributeResponse(ResponseCode::UnknownAttribute).toMap()), R"({"errorCode":51,"result":null})");
  EXPECT_EQ(json(AttributeResponse(QString(), ResponseCode::Success).toMap()), R"({"errorCode":0,"result":null})");
}

TEST(SimpleConnector, KnowsNoAttribute)
{
  SimpleConnector connector;
  EXPECT_EQ(json(connector.get({"x"})), R"({"errorCode":1,"result":{"x":{"errorCode":51,"result":null}}})");
  EXPECT_EQ(json(connector.set({{"x", 1}})), R"({"errorCode":0,"result":{"x":{"errorCode":51,"result":null}}})");
}
}  // namespace
