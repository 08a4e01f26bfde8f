#include "input/Json5Read.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

DORV_GUARD_ERROR_LINES();

using json5::error;

namespace
{
struct Row
{
  const char* name;
  std::string input;
  error expected;
  std::function<void(json5::value root)> check = nullptr;
};

std::string nested(int depth)
{
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

void writeFile(const std::string& path, const std::string& content)
{
  std::ofstream(path, std::ios::binary) << content;
}
}  // namespace

TEST(Json5, ParsesTheDocumentOrNamesTheFirstError)
{
  const std::string digits300(300, '7');
  const Row rows[] = {
    {"empty input", "", {error::unexpected_end, 1, 1}},
    {"only blanks and comments", "  // note\n /* block */ ", {error::unexpected_end, 2, 14}},
    {"scalar root", "123", {error::invalid_root, 1, 4}},
    {"empty object",
     "{}",
     {},
     [](json5::value r) {
       EXPECT_TRUE(r.isObject());
       EXPECT_TRUE(r.object().empty());
     }},
    {"empty array",
     "[]",
     {},
     [](json5::value r) {
       EXPECT_TRUE(r.isArray());
       EXPECT_TRUE(r.array().empty());
     }},
    {"words after the root", "[1] trailing words", {}, [](json5::value r) { EXPECT_EQ(r.array().size(), 1u); }},
    {"trailing comma in array",
     "[1, 2,]",
     {},
     [](json5::value r) {
       ASSERT_EQ(r.array().size(), 2u);
       EXPECT_EQ(r.array()[1].number(), 2);
     }},
    {"array of only a comma", "[,]", {error::syntax_error, 1, 2}},
    {"blank between numbers", "[1 2]", {error::comma_expected, 1, 4}},
    {"trailing comma in object", "{a: 1, b: 2,}", {}, [](json5::value r) { EXPECT_EQ(r.object().size(), 2u); }},
    {"object of only a comma", "{,}", {error::syntax_error, 1, 2}},
    {"key without colon", "{a 5}", {error::colon_expected, 1, 4}},
    {"unquoted key", "{a: 'x'}", {}, [](json5::value r) { EXPECT_STREQ(r["a"].text(), "x"); }},
    {"null member",
     "{a: null}",
     {},
     [](json5::value r) {
       EXPECT_TRUE(r["a"].isNull());
       std::vector<std::string> list{"old"};
       std::map<std::string, std::string> map{{"old", "x"}};
       EXPECT_FALSE(json5::read(r["a"], list));
       EXPECT_FALSE(json5::read(r["a"], map));
       EXPECT_TRUE(list.empty());
       EXPECT_TRUE(map.empty());
     }},
    {"literals",
     "[true, false, null]",
     {},
     [](json5::value r) {
       EXPECT_TRUE(r.array()[0].boolean());
       EXPECT_FALSE(r.array()[1].boolean(true));
       EXPECT_TRUE(r.array()[2].isNull());
     }},
    {"broken literal", "[tru]", {error::invalid_literal, 1, 6}},
    {"literal followed by a letter", "[truex]", {error::comma_expected, 1, 6}},
    {"numbers",
     "[+5, 0x1F, .5, 12abc, -Infinity, 1e3]",
     {},
     [](json5::value r) {
       const auto a = r.array();
       EXPECT_EQ(a[0].number(), 5);
       EXPECT_EQ(a[1].number(), 31);
       EXPECT_EQ(a[2].number(), 0.5);
       EXPECT_EQ(a[3].number(), 12);
       EXPECT_FALSE(a[4].isNumber());  // negative infinity has the pattern of no kind of number
       EXPECT_EQ(a[5].number(), 1000);
     }},
    {"number of 300 digits", "[" + digits300 + "]", {error::comma_expected, 1, 257}},
    {"quotes inside the other quotes",
     R"(['a"b', "a'b"])",
     {},
     [](json5::value r) {
       EXPECT_STREQ(r.array()[0].text(), "a\"b");
       EXPECT_STREQ(r.array()[1].text(), "a'b");
     }},
    {"hex and unicode escapes",
     R"(["\x41", "\u00e9", "\ud83d\ude00", "a\
b"])",
     {},
     [](json5::value r) {
       EXPECT_STREQ(r.array()[0].text(), "A");
       EXPECT_STREQ(r.array()[1].text(), "\xC3\xA9");
       EXPECT_STREQ(r.array()[2].text(), "\xED\xA0\xBD\xED\xB8\x80");  // each half on its own
       EXPECT_STREQ(r.array()[3].text(), "ab");
     }},
    {"unknown escape", R"(["\q"])", {error::invalid_escape_sequence, 1, 4}},
    {"bad hex digit", R"(["\x4g"])", {error::invalid_escape_sequence, 1, 6}},
    {"backslash before a lone CR", "[\"\\\r\"]", {error::invalid_escape_sequence, 1, 4}},
    {"zero escape cuts the text",
     R"({a: "ab\0cd"})",
     {},
     [](json5::value r) {
       std::string text;
       EXPECT_FALSE(json5::read(r["a"], text));
       EXPECT_EQ(text, "ab");
     }},
    {"unclosed string", "[\"abc", {error::unexpected_end, 1, 6}},
    {"unclosed block comment", "[/* never", {error::unexpected_end, 1, 10}},
    {"block comment with extra stars", "[/***/ 1]", {}, [](json5::value r) { EXPECT_EQ(r.array()[0].number(), 1); }},
    {"slash without comment", "[/ 1]", {error::syntax_error, 1, 3}},
    {"byte-order mark", "\xEF\xBB\xBF{}", {}, [](json5::value r) { EXPECT_TRUE(r.isObject()); }},
    {"closing bracket where a key begins", "{\n\n    ]", {error::syntax_error, 3, 5}},
    {"duplicate keys",
     "{k: 'a', k: 'b'}",
     {},
     [](json5::value r) {
       EXPECT_EQ(r.object().size(), 2u);
       EXPECT_STREQ(r["k"].text(), "a");
       std::map<std::string, std::string> map;
       EXPECT_FALSE(json5::read(r, map));
       EXPECT_EQ(map, (std::map<std::string, std::string>{{"k", "a"}}));
     }},
    {"nesting at the cap", nested(json5::maxDepth), {}, nullptr},
    {"nesting past the cap", nested(100000), {error::too_deep, 1, json5::maxDepth + 1}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    json5::document doc;
    const error result = json5::from_string(row.input, doc);
    EXPECT_EQ(result, row.expected) << result.name() << " at " << result.line << ":" << result.column;
    if (!result && row.check)
      row.check(doc.root());
  }
}

TEST(Json5, DeepObjectNestingIsCappedToo)
{
  std::string input;
  for (int i = 0; i < 1000; ++i)
    input += "{a:";
  json5::document doc;
  EXPECT_EQ(json5::from_string(input, doc).type, error::too_deep);
}

TEST(Json5, FilesFoldCrLfAndReportOpenFailures)
{
  QTemporaryDir dir;
  const std::string lf = dir.filePath("lf.json5").toStdString();
  const std::string crlf = dir.filePath("crlf.json5").toStdString();
  const std::string text = "{\n  // comment\n  a: 'x',\n  b: 'line\\\ncontinued',\n  c ]\n}";
  writeFile(lf, text);
  std::string withCr;
  for (char c : text)
    withCr += c == '\n' ? std::string("\r\n") : std::string(1, c);
  writeFile(crlf, withCr);

  json5::document lfDoc;
  json5::document crlfDoc;
  const error lfError = json5::from_file(lf, lfDoc);
  EXPECT_EQ(lfError, (error{error::colon_expected, 6, 5}));
  EXPECT_EQ(json5::from_file(crlf, crlfDoc), lfError);

  writeFile(crlf, "{\r\n b: 'line\\\r\ncontinued'\r\n}");
  ASSERT_FALSE(json5::from_file(crlf, crlfDoc));
  EXPECT_STREQ(crlfDoc.root()["b"].text(), "linecontinued");

  EXPECT_EQ(json5::from_file(dir.filePath("missing.json").toStdString(), lfDoc),
            (error{error::could_not_open_stream, 0, 0}));
  EXPECT_STREQ((error{error::could_not_open_stream, 0, 0}).name(), "could not open stream");
}

namespace
{
struct Inner
{
  std::string first;
  std::string second;
  JSON5_RECORD("short,long", first, second)
};

struct Outer
{
  std::string title = "unchanged";
  std::vector<std::string> tags;
  std::map<std::string, Inner> parts;
  JSON5_RECORD(" title ,tags,\tparts ", title, tags, parts)
};
}  // namespace

TEST(Json5, TypedReadingFillsRecordsAndNamesWrongKinds)
{
  json5::document doc;
  ASSERT_FALSE(json5::from_string("{tags: ['a', 'b'], parts: {x: {short: 's', long: 'l'}, x: {short: 'no'}},"
                                  " other: 1}",
                                  doc));
  Outer outer;
  EXPECT_FALSE(json5::read(doc.root(), outer));
  EXPECT_EQ(outer.title, "unchanged");
  EXPECT_EQ(outer.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(outer.parts.size(), 1u);
  EXPECT_EQ(outer.parts["x"].first, "s");
  EXPECT_EQ(outer.parts["x"].second, "l");

  const struct
  {
    const char* name;
    const char* input;
    int expected;
  } wrong[] = {
    {"title not a string", "{title: 5}", error::string_expected},
    {"tags not an array", "{tags: 'a'}", error::array_expected},
    {"tag not a string", "{tags: ['a', 1]}", error::string_expected},
    {"parts not an object", "{parts: []}", error::object_expected},
    {"part not an object", "{parts: {x: 'y'}}", error::object_expected},
    {"root not an object", "[]", error::object_expected},
  };
  for (const auto& row : wrong)
  {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(json5::from_string(row.input, doc));
    Outer record;
    EXPECT_EQ(json5::read(doc.root(), record), (error{row.expected, 0, 0}));
  }
}

TEST(Json5, NumbersIgnoreTheProcessLocale)
{
  QTemporaryDir dir;
  const QString localeDir = dir.filePath("de_DE.UTF-8");
  QProcess localedef;
  localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", localeDir});
  if (!localedef.waitForFinished(60000) || localedef.exitCode() > 1 || !QFileInfo::exists(localeDir + "/LC_NUMERIC"))
    GTEST_SKIP() << "localedef cannot make de_DE here";

  const QByteArray oldPath = qgetenv("LOCPATH");
  qputenv("LOCPATH", dir.path().toUtf8());
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set)
  {
    qputenv("LOCPATH", oldPath);
    GTEST_SKIP() << "de_DE is not usable";
  }
  EXPECT_EQ(std::strtod("0.5", nullptr), 0);  // the fault this guards against
  json5::document doc;
  const error result = json5::from_string("[0.5, 1.25e1]", doc);
  std::setlocale(LC_ALL, previous.c_str());
  if (oldPath.isNull())
    qunsetenv("LOCPATH");
  else
    qputenv("LOCPATH", oldPath);
  ASSERT_FALSE(result);
  EXPECT_EQ(doc.root().array()[0].number(), 0.5);
  EXPECT_EQ(doc.root().array()[1].number(), 12.5);
}

TEST(Json5, CellKindsFollowTheBitPatterns)
{
  EXPECT_TRUE(json5::value(-1.0).isNumber());
  EXPECT_FALSE(json5::value::fromBits(0xFFF0000000000000ull).isNumber());
  EXPECT_FALSE(json5::value::fromBits(0xFFF8000000000001ull).isNumber());  // NaN with the sign bit
  EXPECT_EQ(json5::value::fromBits(0xFFF3000000000000ull).type(), json5::kind::boolean);
  EXPECT_EQ(json5::value().type(), json5::kind::null);
  EXPECT_STREQ(json5::value(1.0).text("fallback"), "fallback");
}
