/*
 * Finds a version anywhere in a text with one shared pattern and turns its three or four numbers
 * into digit strings without leading zeros. Those strings are compared first by length and then
 * digit by digit, so numbers of any size order exactly. versionGreater and isNewerThanBuild answer
 * only for two versions with the same count of numbers, while versionSortKey keeps the parsed
 * numbers and a validity flag for a total order.
 */
#include "core/Version.h"

#include <QRegularExpression>

namespace
{
const QRegularExpression& versionPattern()
{
  // The pattern has no anchors, and the fourth group is optional, so a three-number match leaves
  // that group uncaptured and lastCapturedIndex stops at 3.
  static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)(?:\\.(\\d+))?-\\w+"));
  return pattern;
}

// The captured numbers without leading zeros, or nothing when the text holds no version.
bool parseVersion(const QString& text, QStringList& numbers)
{
  const QRegularExpressionMatch match = versionPattern().match(text);
  if (!match.hasMatch())
    return false;
  // Only a match reaches this point, so on false the caller's list is left untouched.
  numbers.clear();
  for (int group = 1; group <= match.lastCapturedIndex(); ++group)
  {
    QString digits = match.captured(group);
    int zeros = 0;
    // The loop stops one digit short of the end, so an all-zero group keeps a single digit: "007"
    // becomes "7" and "000" becomes "0".
    while (zeros < digits.size() - 1 && digits[zeros] == QLatin1Char('0'))
      ++zeros;
    numbers << digits.mid(zeros);
  }
  return true;
}

// Numbers of any length: the longer one is greater, equal lengths compare digit by digit.
std::strong_ordering compareNumbers(const QString& a, const QString& b)
{
  if (a.size() != b.size())
    return a.size() <=> b.size();
  // For equal-length ASCII digits, code-unit order is numeric order; for example "12" comes before
  // "21".
  const int order = QString::compare(a, b);
  return order <=> 0;
}
}  // namespace

QString buildVersion()
{
  return QStringLiteral(DORV_VERSION_STRING);
}

bool isVersion(const QString& text)
{
  return versionPattern().match(text).hasMatch();
}

bool versionGreater(const QString& a, const QString& b)
{
  QStringList left, right;
  if (!parseVersion(a, left) || !parseVersion(b, right) || left.size() != right.size())
    return false;
  for (int i = 0; i < left.size(); ++i)
  {
    const std::strong_ordering order = compareNumbers(left[i], right[i]);
    if (order != 0)
      return order > 0;
  }
  return false;
}

bool isNewerThanBuild(const QString& version)
{
  return versionGreater(version, buildVersion());
}

std::strong_ordering VersionKey::operator<=>(const VersionKey& other) const
{
  // false orders before true, so texts that hold no version sort first.
  if (m_valid != other.m_valid)
    return m_valid <=> other.m_valid;
  for (int i = 0; i < m_numbers.size() && i < other.m_numbers.size(); ++i)
  {
    const std::strong_ordering order = compareNumbers(m_numbers[i], other.m_numbers[i]);
    if (order != 0)
      return order;
  }
  return m_numbers.size() <=> other.m_numbers.size();
}

VersionKey versionSortKey(const QString& text)
{
  VersionKey key;
  key.m_valid = parseVersion(text, key.m_numbers);
  return key;
}
