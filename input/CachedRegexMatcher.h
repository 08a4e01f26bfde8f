#pragma once
// An ordered table of regular expressions, each with an action, that answers which actions a text
// stands for: every entry whose pattern matches the whole text, in table order. Answers that are
// not empty are cached per text until the table is cleared.
//
// Patterns use the ECMAScript grammar, case-sensitive, and run without backtracking (libstdc++'s
// polynomial mode), so no pattern from a user's file can stall the GUI thread: a back-reference,
// which needs backtracking, is refused when the pattern is added, and so is a pattern longer than
// maxPatternLength.
//
// Threads: one thread (the GUI thread for the input maps); no lock.

#include "input/InputAction.h"

#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

class CachedRegexMatcher
{
public:
  static constexpr size_t maxPatternLength = 1000;

  // Without duplicates, adding a pattern first removes the entry of the same pattern text.
  explicit CachedRegexMatcher(bool allowDuplicates) : m_allowDuplicates(allowDuplicates) {}

  // False (with a Warning) when the pattern does not compile. An empty SingleAction adds nothing
  // (and so only removes the pattern's earlier entry where duplicates are not allowed).
  bool add(const std::string& pattern, InputActionPtr action);
  void clear();
  // A SingleAction under a pattern with capture groups comes back with "%1", "%2", ... replaced by
  // what the groups captured.
  InputActionList match(const std::string& input);

  size_t size() const { return m_entries.size(); }

private:
  struct Entry
  {
    std::string pattern;
    std::regex expression;
    InputActionPtr action;
  };

  std::vector<Entry> m_entries;
  std::unordered_map<std::string, InputActionList> m_cache;
  bool m_allowDuplicates;
};
