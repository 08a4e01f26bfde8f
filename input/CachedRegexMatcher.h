#pragma once
// An ordered table of regular expressions, each with an action, that answers which actions a text
// stands for: every entry whose pattern matches the whole text, in table order. Every answer, an
// empty one too, is cached per text until the table is cleared, so each text runs the patterns once.
//
// Patterns are compiled by PCRE2 (through QRegularExpression), case-sensitive, which reads what
// key patterns use (literals, escapes, classes, groups, alternation, counted repetition,
// lookahead, back-references) as the ECMAScript grammar does. PCRE2 backtracks on the heap, never
// on the stack, and each match runs under a limit, so no pattern from a user's file can crash the
// process or hold the GUI thread: one match of one entry costs at most a few microseconds, and
// the input maps keep the number of entries bounded (InputMapping::maxPatterns).
//
// A pattern's cost is checked before it is compiled (costProblem): at most maxPatternLength bytes,
// and at most maxPatternCost elements once its counted repetitions are spelled out ("a{3}" is 3,
// "(a{10}){10}" is 100). A match that reaches matchLimit gives up and counts as no match.
//
// Threads: one thread (the GUI thread for the input maps); no lock.

#include "input/InputAction.h"

#include <QRegularExpression>

#include <string>
#include <unordered_map>
#include <vector>

class CachedRegexMatcher
{
public:
  static constexpr size_t maxPatternLength = 1000;
  static constexpr size_t maxPatternCost = 1000;
  // PCRE2's match limit (backtracking steps) for one match of one entry.
  static constexpr int matchLimit = 1000;

  // Without duplicates, adding a pattern first removes the entry of the same pattern text.
  explicit CachedRegexMatcher(bool allowDuplicates) : m_allowDuplicates(allowDuplicates) {}

  // Why the pattern is over its budget; empty when it is within it.
  static std::string costProblem(const std::string& pattern);

  // False (with a Warning) when the pattern is over its budget or does not compile. An empty
  // SingleAction adds nothing (and so only removes the pattern's earlier entry where duplicates
  // are not allowed).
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
    QRegularExpression expression;
    InputActionPtr action;
  };

  std::vector<Entry> m_entries;
  std::unordered_map<std::string, InputActionList> m_cache;
  bool m_allowDuplicates;
};
