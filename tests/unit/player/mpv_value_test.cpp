// Variants to libmpv nodes and back, and the property wrappers over a real (uninitialised-free)
// libmpv core.

#include "player/MpvValue.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <memory>

DORV_GUARD_ERROR_LINES();

namespace
{
// One conversion case: a variant and the node format `BuiltMpvNode` must give it.
struct NodeRow
{
  const char* name;
  QVariant value;
  mpv_format format;
};

// A core without a player window or sound: only properties are touched.
std::shared_ptr<mpv_handle> makeCore()
{
  // `mpv_create` can return null; the caller then gets an empty pointer, and the test's assertion
  // stops.
  mpv_handle* handle = mpv_create();
  if (!handle)
    return nullptr;
  // The null video and audio outputs and `config=no` keep the core away from any window, sound
  // device or user config file.
  mpv_set_option_string(handle, "vo", "null");
  mpv_set_option_string(handle, "ao", "null");
  mpv_set_option_string(handle, "config", "no");
  if (mpv_initialize(handle) < 0)
  {
    // A core that fails to initialise is destroyed before null is returned, so nothing is left
    // holding it.
    mpv_terminate_destroy(handle);
    return nullptr;
  }
  // The deleter terminates and destroys the core once the last owner lets go.
  return std::shared_ptr<mpv_handle>(handle, mpv_terminate_destroy);
}
}  // namespace

TEST(MpvValue, VariantsBecomeNodesOfTheirFormat)
{
  // Float, invalid and byte-array variants have no node and give `MPV_FORMAT_NONE`; all signed and
  // unsigned integers become `INT64`.
  const NodeRow rows[] = {
    {"string", QStringLiteral("h\u00e9llo"), MPV_FORMAT_STRING},
    {"bool", true, MPV_FORMAT_FLAG},
    {"int", 7, MPV_FORMAT_INT64},
    {"unsigned", 7u, MPV_FORMAT_INT64},
    {"long long", Q_INT64_C(-1) << 40, MPV_FORMAT_INT64},
    {"unsigned long long", quint64(5), MPV_FORMAT_INT64},
    {"double", 2.5, MPV_FORMAT_DOUBLE},
    {"float", QVariant::fromValue(2.5f), MPV_FORMAT_NONE},
    {"invalid", QVariant(), MPV_FORMAT_NONE},
    {"byte array", QByteArray("raw"), MPV_FORMAT_NONE},
    {"string list", QStringList{"h264", "hevc", "av1"}, MPV_FORMAT_NODE_ARRAY},
    {"list", QVariantList{1, "a"}, MPV_FORMAT_NODE_ARRAY},
    {"map", QVariantMap{{"a", 1}}, MPV_FORMAT_NODE_MAP},
  };
  for (const NodeRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The node is built and owned by `BuiltMpvNode`; `get()` points into it for as long as the
    // object lives.
    BuiltMpvNode node(row.value);
    EXPECT_EQ(node.get()->format, row.format);
  }
}

TEST(MpvValue, NestedValuesSurviveTheRoundTrip)
{
  const QVariantMap value{
    {"name", QStringLiteral("caf\u00e9")},
    {"flags", QVariantList{true, false}},
    {"numbers", QVariantList{qlonglong(1), 2.25, QVariantMap{{"deep", QStringLiteral("x")}}}},
    {"empty list", QVariantList{}},
    {"empty map", QVariantMap{}},
  };
  // Nested lists, maps, flags, a non-ASCII string and empty containers must all compare equal
  // after `fromMpvNode` reads the node back.
  BuiltMpvNode node(value);
  EXPECT_EQ(fromMpvNode(*node.get()), QVariant(value));

  // A string list is an array of strings, never one joined text.
  BuiltMpvNode codecs(QStringList{"h264", "hevc", "av1"});
  ASSERT_EQ(codecs.get()->u.list->num, 3);
  EXPECT_STREQ(codecs.get()->u.list->values[1].u.string, "hevc");

  // Floats have no node: the list keeps its place with a none element.
  BuiltMpvNode withFloat(QVariantList{QVariant::fromValue(1.5f), 1.5});
  EXPECT_EQ(withFloat.get()->u.list->values[0].format, MPV_FORMAT_NONE);
  EXPECT_EQ(withFloat.get()->u.list->values[1].format, MPV_FORMAT_DOUBLE);
}

TEST(MpvValue, NodesFromLibmpvBecomeVariants)
{
  // Writable char arrays are used because the node's string and key fields are non-const `char*`.
  char first[] = "first";
  char second[] = "second";
  char key[] = "k";
  char bytes[] = "raw";
  mpv_node values[2];
  values[0].format = MPV_FORMAT_STRING;
  values[0].u.string = first;
  values[1].format = MPV_FORMAT_STRING;
  values[1].u.string = second;
  // Both keys are "k", so the map holds a duplicate; the later value, "second", is kept.
  char* keys[] = {key, key};
  mpv_node_list list{2, values, keys};
  mpv_node map;
  map.format = MPV_FORMAT_NODE_MAP;
  map.u.list = &list;
  // Of two equal keys the later wins.
  EXPECT_EQ(fromMpvNode(map), QVariant(QVariantMap{{"k", "second"}}));

  mpv_byte_array array{bytes, 3};
  mpv_node byteNode;
  byteNode.format = MPV_FORMAT_BYTE_ARRAY;
  byteNode.u.ba = &array;
  // A byte array has no variant form and reads as an invalid QVariant.
  EXPECT_FALSE(fromMpvNode(byteNode).isValid());

  mpv_node flag;
  flag.format = MPV_FORMAT_FLAG;
  // Any nonzero flag, here 5, reads as true.
  flag.u.flag = 5;
  EXPECT_EQ(fromMpvNode(flag), QVariant(true));

  int pause = 1;
  double time = 1.5;
  // The event property's data pointer is read according to its format; a `NONE` format with null
  // data gives an invalid variant.
  EXPECT_EQ(fromMpvEventProperty({"pause", MPV_FORMAT_FLAG, &pause}), QVariant(true));
  EXPECT_EQ(fromMpvEventProperty({"time", MPV_FORMAT_DOUBLE, &time}), QVariant(1.5));
  EXPECT_FALSE(fromMpvEventProperty({"none", MPV_FORMAT_NONE, nullptr}).isValid());
}

TEST(MpvValue, WrappersReadWriteAndLogWrites)
{
  TestLog& log = TestLog::instance();
  auto core = makeCore();
  ASSERT_TRUE(core);
  log.forget();

  EXPECT_EQ(mpvGetPropertyOr(core.get(), "no-such-property", "fallback"), QVariant("fallback"));
  EXPECT_FALSE(mpvGetProperty(core.get(), "no-such-property").has_value());
  // A failed read logs nothing; only writes are logged.
  EXPECT_TRUE(log.lines().isEmpty());

  EXPECT_EQ(mpvSetProperty(core.get(), "mute", true), 0);
  EXPECT_EQ(mpvGetProperty(core.get(), "mute"), QVariant(true));
  EXPECT_TRUE(log.contains("Property 'mute' set to 'true'"));

  // A float cannot become a node, so libmpv refuses the set with a negative code, and the error
  // line shows the value as '50'.
  EXPECT_LT(mpvSetProperty(core.get(), "volume", QVariant::fromValue(50.0f)), 0);
  EXPECT_TRUE(log.contains("There was an error trying to set property 'volume' to '50'"));

  EXPECT_EQ(mpvSetProperty(core.get(), "volume", 50.0), 0);
  EXPECT_EQ(mpvGetProperty(core.get(), "volume"), QVariant(50.0));

  // Whatever text the page hands over is logged on the line of the call, never as a line of its own.
  const QString forged = QStringLiteral("eac3\n2026-01-01 00:00:00.000 [ERROR] [1] forged\r") + QChar(0) + "end";
  log.forget();
  // The text holds a newline, a carriage return and a NUL, any of which could start a new log line
  // if written raw.
  mpvSetProperty(core.get(), "audio-spdif", forged);
  const QStringList written = log.lines();
  ASSERT_EQ(written.size(), 1) << written.join('\n').toStdString();
  // The control characters appear escaped as \n, \r and \x00 inside the one quoted value.
  EXPECT_TRUE(written.front().endsWith("'eac3\\n2026-01-01 00:00:00.000 [ERROR] [1] forged\\r\\x00end'"))
    << written.front().toStdString();

  // The result starts out holding a value, so the check below shows that a failed command clears
  // it to invalid.
  QVariant result = "untouched";
  EXPECT_LT(mpvCommand(core.get(), QVariantList{"no-such-command"}, &result), 0);
  EXPECT_FALSE(result.isValid());
  // The map form of a command returns its output; expand-text gives the volume of 50 set above.
  EXPECT_EQ(mpvCommand(core.get(), QVariantMap{{"name", "expand-text"}, {"text", "${volume}"}}, &result), 0);
  EXPECT_TRUE(result.toString().startsWith("50")) << result.toString().toStdString();
  EXPECT_EQ(mpvCommandString(core.get(), "set mute no"), 0);
  EXPECT_EQ(mpvGetProperty(core.get(), "mute"), QVariant(false));
}
