#pragma once
// Version texts: three or four dot-separated numbers followed by "-" and a suffix, found anywhere
// in a text ("DorvTaldo-1.2.3.4-abc.zip" holds 1.2.3.4). Numbers compare exactly, however long.
//
// Threads: any thread; nothing here keeps mutable state.

#include <QString>
#include <QStringList>

#include <compare>

// The running build's own version text (four numbers and a suffix).
QString buildVersion();

bool isVersion(const QString& text);

// True when a is a greater version than b. Versions with three numbers and versions with four
// are not comparable (false both ways), and a text that holds no version is never greater nor
// smaller, so this is no ordering to sort with: sort on versionSortKey instead.
bool versionGreater(const QString& a, const QString& b);

bool isNewerThanBuild(const QString& version);

// A total order over texts that agrees with versionGreater wherever that answers true: texts
// without a version first, then by the numbers, a missing fourth number before any fourth.
class VersionKey
{
public:
  std::strong_ordering operator<=>(const VersionKey& other) const;
  bool operator==(const VersionKey& other) const { return (*this <=> other) == 0; }

private:
  friend VersionKey versionSortKey(const QString& text);
  bool m_valid = false;
  QStringList m_numbers;  // decimal digits without leading zeros; three or four of them
};

VersionKey versionSortKey(const QString& text);
