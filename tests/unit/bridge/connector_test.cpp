/*
 * Exercises the attribute connector's get and set replies through a test subclass that registers
 * read-write, read-only, write-only and failing attributes. Each case builds a fresh connector,
 * sends keys or a map, and compares the compact JSON reply and the recorded setter calls with the
 * expected text, so every per-key code, the top-level errorCode and the key order are checked
 * exactly.
 */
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
  // m_count starts at 7 and m_name at "seven", the values the get cases expect.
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
    // Its getter reports a read failure, which get answers with 53.
    registerReadOnlyAttribute("gone", QMetaType::Int,
                              [] { return AttributeResponse(ResponseCode::AttributeReadFailed); });
  }

  std::vector<std::string> calls;

private:
  int m_count = 7;
  QString m_name = "seven";
};

// Parses a JSON array text into names; an element that is not a string becomes an empty name
// through toString.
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
  // The cases show that any failing key sets the top-level errorCode to 1 while the other keys are
  // still answered, that a repeated key yields a single entry, and that a write-only attribute
  // answers 56 to a read.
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
  // Unlike get, set keeps the top-level errorCode at 0 whatever the per-key codes; a value of the
  // wrong kind answers 2 and a read-only name 55, and neither runs a setter.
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

// Names that are no attribute answer 51 each beside the known ones, however many more entries the
// map has than the connector has attributes; only a map past the fixed bound is refused whole,
// with no setter run and no per-key reply built.
TEST(Connector, SetAnswersEveryEntryUpToTheBoundAndRefusesALargerMapWhole)
{
  // Seven entries against five attributes: only count is known, its setter runs, and the six
  // others answer 51; the reply's keys come out in name order.
  TestConnector connector;
  EXPECT_EQ(
    json(connector.set(parseMap(R"({"count":1,"a":5,"b":6,"c":7,"d":8,"e":9,"f":10})"))),
    R"({"errorCode":0,"result":{"a":{"errorCode":51,"result":null},"b":{"errorCode":51,"result":null},)"
    R"("c":{"errorCode":51,"result":null},"count":{"errorCode":0,"result":null},"d":{"errorCode":51,"result":null},)"
    R"("e":{"errorCode":51,"result":null},"f":{"errorCode":51,"result":null}}})");
  EXPECT_EQ(connector.calls, std::vector<std::string>{"count"});

  QVariantMap full{{"name", "n"}};
  // Fills the map to exactly the bound, name plus kMaxSetEntries - 1 unknown keys, so a map at the
  // bound is still answered per key and name's setter runs.
  for (int i = 1; i < SimpleConnector::kMaxSetEntries; ++i)
    full.insert(QStringLiteral("unknown%1").arg(i), i);
  ASSERT_EQ(full.size(), SimpleConnector::kMaxSetEntries);
  EXPECT_EQ(connector.set(full).value("result").toMap().size(), SimpleConnector::kMaxSetEntries);
  EXPECT_EQ(connector.calls, (std::vector<std::string>{"count", "name"}));

  connector.calls.clear();
  QVariantMap over = full;
  // One entry past the bound is refused whole.
  over.insert("count", 2);
  EXPECT_EQ(json(connector.set(over)), R"({"errorCode":51,"result":null})");
  EXPECT_TRUE(connector.calls.empty());
  // Still 1, the value the first set stored, which shows count's setter did not run for the
  // oversized map.
  EXPECT_EQ(connector.get({"count"}).value("result").toMap().value("count").toMap().value("result"), 1);
}

TEST(Connector, SetterReceivesTheValueUnconvertedAndGetSeesTheChange)
{
  TestConnector connector;
  // 4.6 reaches the int setter, whose toInt rounds it to 5, and 12 reaches the text setter, whose
  // toString gives "12".
  connector.set({{"count", 4.6}, {"name", 12}});
  EXPECT_EQ(json(connector.get({"count", "name"})),
            R"({"errorCode":0,"result":{"count":{"errorCode":0,"result":5},"name":{"errorCode":0,"result":"12"}}})");
}

TEST(Connector, GetAllAsksEveryAttributeInNameOrder)
{
  TestConnector connector;
  const QVariantMap reply = connector.getAll();
  EXPECT_EQ(reply.value("errorCode").toInt(), 1);  // "gone" and "secret" fail
  // Keys are sorted by name, not by registration order (count, name, fixed, secret, gone).
  EXPECT_EQ(reply.value("result").toMap().keys(), (QStringList{"count", "fixed", "gone", "name", "secret"}));
}

TEST(Connector, SlotRepliesLeaveANullResultOut)
{
  // An empty QString result is left out like no result at all, yet an empty list is kept; an
  // AttributeResponse always carries result, null when empty.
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
  // With no attributes every name answers 51; get flags that at the top level, set does not.
  EXPECT_EQ(json(connector.get({"x"})), R"({"errorCode":1,"result":{"x":{"errorCode":51,"result":null}}})");
  EXPECT_EQ(json(connector.set({{"x", 1}})), R"({"errorCode":0,"result":{"x":{"errorCode":51,"result":null}}})");
}
}  // namespace
