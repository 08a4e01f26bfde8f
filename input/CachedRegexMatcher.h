#pragma once
// An ordered table of regular expressions, each with an action, that answers which actions a text
// stands for: every entry whose pattern matches the whole text, in table order. Every answer, an
// empty one too, is cached per text until the table is cleared, so each text runs the patterns once.
//
// Patterns are compiled by PCRE2 (in UTF-16, as QString holds text; JIT-compiled where the
// machine allows), case-sensitive, which reads what key patterns use (literals, escapes, classes,
// groups, alternation, counted repetition, lookahead, back-references) as the ECMAScript grammar
// does; the grammar's "\uXXXX" is handed to PCRE2 as "\x{XXXX}", which names the same
// character. PCRE2 backtracks on the heap, never on the stack, and each match runs under a limit,
// so no pattern from a user's file can crash the process or hold the GUI thread: one match of one
// entry costs at most a few microseconds, and the input maps keep the number of entries bounded
// (InputMapping::maxPatterns).
//
// A pattern's cost is checked before it is compiled (costProblem): at most maxPatternLength bytes,
// and at most maxPatternCost elements once its counted repetitions are spelled out ("a{3}" is 3,
// "(a{10}){10}" is 100). PCRE2's own constructs that could hide a repetition from that count are
// refused, none of them being in the grammar: option settings such as "(?x)" or "(?i:...)" (in
// extended mode blanks and "#" comments vanish), comments "(?#...)", callouts, "\Q...\E" quoting
// and "(*...)" verbs. A match that reaches matchLimit gives up and counts as no match.
//
// What compiling cost is read from the compiled form itself: compiledBytes() is the sum of what
// PCRE2 reports for each pattern compiled (its compiled size and its JIT code's size), the unit in
// which the input maps budget their patterns. Compiling and freeing grow with it.
//
// Threads: one thread at a time (for the input maps: built on a load's thread, matched on the GUI
// thread, freed on a thread of its own); no lock.

#include "input/InputAction.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pcre2_real_code_16;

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
  // The pattern's elements with its counted repetitions spelled out, counted up to just over
  // maxPatternCost: the count costProblem judges.
  static size_t cost(const std::string& pattern);

  // False (with a Warning) when the pattern is over its budget or does not compile. An empty
  // SingleAction adds nothing (and so only removes the pattern's earlier entry where duplicates
  // are not allowed).
  bool add(const std::string& pattern, InputActionPtr action);
  void clear();
  // Appends the entries of `other`, in order, as if each were added here again (without
  // duplicates, each first removes the entry of the same pattern text), without compiling them
  // anew.
  void takeEntriesOf(CachedRegexMatcher&& other);
  // The action text with "%1" to "%9" replaced by the texts of groups 1 to 9 (`captured` holds
  // group 1 first), in one pass: a captured text is not searched again, and "%10" is group 1's
  // text followed by "0". A "%" before any other character, or before the number of a group the
  // pattern does not have, stays as written.
  static std::string substituteCaptures(std::string_view text, const std::vector<std::string>& captured);
  // A SingleAction under a pattern with capture groups comes back with "%1", "%2", ... replaced by
  // what the groups captured.
  InputActionList match(const std::string& input);

  size_t size() const { return m_entries.size(); }
  // The bytes PCRE2 compiled the patterns added so far to, those since replaced or removed too.
  size_t compiledBytes() const { return m_compiledBytes; }

  struct CodeFree
  {
    void operator()(pcre2_real_code_16* code) const;
  };
  using Code = std::unique_ptr<pcre2_real_code_16, CodeFree>;

private:
  struct Entry
  {
    std::string pattern;
    Code code;
    int groups = 0;  // capture groups
    InputActionPtr action;
  };

  std::vector<Entry> m_entries;
  size_t m_compiledBytes = 0;
  std::unordered_map<std::string, InputActionList> m_cache;
  bool m_allowDuplicates;
};
