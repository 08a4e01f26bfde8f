/*
 * Checks the version-text helpers against tables of cases. A version is three or four
 * dot-separated numbers, then a hyphen and a non-empty suffix, and it may sit inside longer text.
 * versionGreater compares only versions with the same count of numbers, and it ignores the suffix
 * and leading zeros. versionSortKey must give a total order that agrees with versionGreater.
 */
#include "core/Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

TEST(Version, RecognisesVersionTexts)
{
  // clang-format off
  const std::vector<std::pair<QString, bool>> cases = {
    {"1.2.3-a", true},          {"1.2.3.4-abc", true},     {"DorvTaldo-1.2.3.4-x.zip", true},
    {"1.2.3", false},           {"1.2.3.4", false},        {"1.2-a", false},
    {"1.2.3-", false},          {"a.b.c-d", false},        {"", false},
  };
  // clang-format on
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(isVersion(text), expected) << text.toStdString();
}

TEST(Version, Greater)
{
  struct Case
  {
    QString a, b;
    bool aGreater, bGreater;
  };
  // Each case states both directions, so a pair where both are false is either equal or not
  // comparable at all.
  const std::vector<Case> cases = {
    {"1.2.10.5-x", "1.2.9.99-y", true, false},
    {"2.0.0-a", "1.9.9-a", true, false},
    {"1.2.3.4-a", "1.2.3.4-b", false, false},  // equal numbers, the suffix does not count
    {"01.2.3-a", "1.2.3-a", false, false},     // leading zeros do not count
    // Three against four numbers: not comparable.
    {"1.2.3-a", "1.2.3.4-a", false, false},
    {"9.0.0-a", "1.2.3.4-a", false, false},
    // Without the hyphen and suffix there is no version.
    {"2.0.0.0", "1.0.0.0-a", false, false},
    {"2.0.0.0-a", "1.0.0.0", false, false},
    // The first place that matches counts: "1.2.3.4.5-x" reads as 2.3.4.5.
    {"1.2.3.4.5-x", "2.3.4.4-x", true, false},
    {"1.2.3.4.5-x", "2.3.4.5-x", false, false},
    // Numbers beyond any integer type compare exactly instead of wrapping.
    {"1.0.4294967296-a", "1.0.1-a", true, false},
    {"1.0.99999999999999999999999-a", "1.0.99999999999999999999998-a", true, false},
    {"1.0.2147483648.0-a", "1.0.2147483647.9-a", true, false},
  };
  for (const Case& c : cases)
  {
    // The call is repeated with the arguments swapped, which catches a comparison that answers
    // true both ways.
    EXPECT_EQ(versionGreater(c.a, c.b), c.aGreater) << c.a.toStdString() << " > " << c.b.toStdString();
    EXPECT_EQ(versionGreater(c.b, c.a), c.bGreater) << c.b.toStdString() << " > " << c.a.toStdString();
  }
}

TEST(Version, NewerThanTheBuild)
{
  // The build's own version must be a valid four-number text equal to DORV_VERSION_STRING, and
  // being newer is strict, so the build is not newer than itself.
  const QString build = buildVersion();
  ASSERT_TRUE(isVersion(build));
  EXPECT_EQ(build, QString(DORV_VERSION_STRING));
  EXPECT_FALSE(isNewerThanBuild(build));
  EXPECT_TRUE(isNewerThanBuild("99999.0.0.0-x"));
  EXPECT_FALSE(isNewerThanBuild("0.0.0.1-x"));
  EXPECT_FALSE(isNewerThanBuild("99999.0.0-x"));  // three numbers never compare with the build's four
  EXPECT_FALSE(isNewerThanBuild("not a version"));
}

TEST(Version, SortKeyIsATotalOrderThatAgreesWithGreater)
{
  const QStringList sorted = {"junk",      "0.9.9-a", "1.2.3-a",    "1.2.3.0-a",
                              "1.2.3.4-a", "1.2.4-a", "1.10.0.0-a", "4294967296.0.0-a"};
  QStringList shuffled = sorted;
  // A fixed seed makes the twenty shuffles the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round)
  {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(shuffled.begin(), shuffled.end(),
              [](const QString& a, const QString& b) { return versionSortKey(a) < versionSortKey(b); });
    ASSERT_EQ(shuffled, sorted);
  }
  // Every pair that versionGreater orders must get a strictly greater key, so the key never
  // reverses a real comparison.
  for (const QString& a : sorted)
  {
    for (const QString& b : sorted)
    {
      if (versionGreater(a, b))
      {
        EXPECT_GT(versionSortKey(a), versionSortKey(b)) << a.toStdString() << " " << b.toStdString();
      }
    }
  }
  // Keys ignore the suffix and leading zeros, and every non-version text shares one key.
  EXPECT_EQ(versionSortKey("1.2.3-a"), versionSortKey("1.02.3-b"));
  EXPECT_EQ(versionSortKey("junk"), versionSortKey("more junk"));
}
