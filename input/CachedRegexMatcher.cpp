#include "input/CachedRegexMatcher.h"

#include "core/Log.h"

#include <QString>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace
{
constexpr size_t overBudget = CachedRegexMatcher::maxPatternCost + 1;

size_t saturatingAdd(size_t a, size_t b)
{
  return std::min(a + b, overBudget);
}

size_t saturatingMultiply(size_t a, size_t b)
{
  if (b != 0 && a > overBudget / b)
    return overBudget;
  return std::min(a * b, overBudget);
}

// The count of a counted repetition ("{n}", "{n,}", "{n,m}") starting at `at`, its larger bound,
// and where it ends; nothing when the brace starts no repetition (it is then a literal).
std::optional<std::pair<size_t, size_t>> repetition(const std::string& pattern, size_t at)
{
  size_t i = at + 1;
  auto number = [&](size_t& value) {
    const size_t start = i;
    value = 0;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
      value = saturatingAdd(saturatingMultiply(value, 10), size_t(pattern[i++] - '0'));
    return i > start;
  };
  size_t low = 0;
  size_t high = 0;
  if (!number(low))
    return std::nullopt;
  high = low;
  if (i < pattern.size() && pattern[i] == ',')
  {
    ++i;
    size_t upper = 0;
    if (number(upper))
      high = std::max(low, upper);
  }
  if (i >= pattern.size() || pattern[i] != '}')
    return std::nullopt;
  return std::make_pair(high, i + 1);
}

bool isHex(char c)
{
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "\u" and four hexadecimal digits at `at` (the backslash), the escape that names a UTF-16 unit.
bool isUnitEscape(const std::string& pattern, size_t at)
{
  if (at + 5 >= pattern.size() || pattern[at + 1] != 'u')
    return false;
  return std::all_of(pattern.begin() + std::ptrdiff_t(at) + 2, pattern.begin() + std::ptrdiff_t(at) + 6, isHex);
}

// The group openings "(?..." that keep what the pattern means visible to the count: groups that
// capture nothing, look-arounds, named and atomic groups, branch resets, conditions, calls. What
// else may follow "(?" switches options on or off (extended mode makes blanks and "#" comments
// vanish, so a repetition the count cannot see applies to a group), or is a comment or a callout.
bool isCountableGroupOpening(const std::string& pattern, size_t at)
{
  const auto next = [&](size_t offset) { return at + offset < pattern.size() ? pattern[at + offset] : '\0'; };
  const char c = next(2);
  if (std::strchr(":=!>|<'&(R", c) != nullptr && c != '\0')
    return true;
  if (std::isdigit(static_cast<unsigned char>(c)))
    return true;
  if (c == '+' || c == '-')
    return std::isdigit(static_cast<unsigned char>(next(3))) != 0;
  if (c == 'P')
    return next(3) == '<' || next(3) == '=' || next(3) == '>';
  return false;
}

struct Walk
{
  size_t size = 0;      // the elements with the counted repetitions spelled out, up to overBudget
  std::string problem;  // a construct the count cannot see through
};

// The elements of the pattern with its counted repetitions spelled out, up to just over the
// budget. An estimate that errs on the high side: escapes' arguments and group markers count too.
// The count sees through what the grammar has; a construct of the library's own that could hide a
// repetition from it (option settings, comments, quoting, verbs) is a problem instead.
Walk walk(const std::string& pattern)
{
  Walk result;
  std::vector<size_t> groups{0};  // the size so far of each open group, the whole pattern first
  size_t last = 0;                // the size of the last atom, the one a repetition repeats
  auto atom = [&](size_t size) {
    last = size;
    groups.back() = saturatingAdd(groups.back(), size);
  };
  size_t i = 0;
  while (i < pattern.size() && result.problem.empty())
  {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '\\')
    {
      if (next == 'Q' || next == 'E')
        result.problem = "\\Q and \\E are not accepted";
      else if (isUnitEscape(pattern, i))
        i += 6;
      else if (next == 'c')
        i += 3;  // "\c" takes the next character, whatever it is: "\c)" closes no group
      else if (std::strchr("xopPNgk", next) != nullptr && next != '\0' && i + 2 < pattern.size() &&
               pattern[i + 2] == '{')
        i = std::min(pattern.find('}', i), pattern.size() - 1) + 1;  // "\x{263A}" is one element
      else
        i += 2;
      atom(1);
    }
    else if (c == '[')
    {
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^')
        ++j;
      if (j < pattern.size() && pattern[j] == ']')
        ++j;
      while (j < pattern.size() && pattern[j] != ']')
      {
        if (pattern[j] == '\\' && j + 1 < pattern.size() && (pattern[j + 1] == 'Q' || pattern[j + 1] == 'E'))
          result.problem = "\\Q and \\E are not accepted";
        j += pattern[j] == '\\' ? 2 : 1;
      }
      i = j + 1;
      atom(1);
    }
    else if (c == '(')
    {
      if (next == '*')
        result.problem = "(* verbs are not accepted";
      else if (next == '?' && !isCountableGroupOpening(pattern, i))
        result.problem = "inline options, comments and callouts are not accepted";
      groups.push_back(0);
      ++i;
    }
    else if (c == ')')
    {
      ++i;
      if (groups.size() > 1)
      {
        const size_t inner = groups.back();
        groups.pop_back();
        atom(inner);
      }
    }
    else if (c == '{' && repetition(pattern, i))
    {
      const auto [count, end] = *repetition(pattern, i);
      const size_t repeated = saturatingMultiply(last, count);
      if (groups.back() < overBudget)
        groups.back() = saturatingAdd(groups.back() - last, repeated);
      last = repeated;
      i = end;
    }
    else if (c == '*' || c == '+' || c == '?' || c == '|')
    {
      ++i;
    }
    else
    {
      ++i;
      atom(1);
    }
  }
  for (const size_t size : groups)
    result.size = saturatingAdd(result.size, size);
  return result;
}

// What the library compiles: the grammar's "\uXXXX" becomes the library's "\x{XXXX}", the same
// UTF-16 unit, in classes too. Every other escape pair is kept as written, so "\\u0041" stays a
// backslash followed by "u0041".
std::string libraryForm(const std::string& pattern)
{
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i)
  {
    if (pattern[i] != '\\' || i + 1 >= pattern.size())
    {
      out += pattern[i];
    }
    else if (isUnitEscape(pattern, i))
    {
      out += "\\x{" + pattern.substr(i + 2, 4) + "}";
      i += 5;
    }
    else
    {
      out += pattern[i];
      out += pattern[++i];
    }
  }
  return out;
}

// Whole-text matching under the limits; PCRE2 takes the limits only at the very start.
QString compiledForm(const std::string& pattern)
{
  return QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)\\A(?:%2)\\z")
    .arg(CachedRegexMatcher::matchLimit)
    .arg(QString::fromStdString(libraryForm(pattern)));
}

// The pattern compiled as UTF-16 text, or why it does not compile.
CachedRegexMatcher::Code compile(const QString& pattern, std::string& problem)
{
  int errorCode = 0;
  PCRE2_SIZE offset = 0;
  CachedRegexMatcher::Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                              PCRE2_UTF, &errorCode, &offset, nullptr));
  if (!code)
  {
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(errorCode, message, sizeof message / sizeof message[0]);
    problem = QString::fromUtf16(message).toStdString();
  }
  return code;
}

size_t info(const pcre2_code* code, uint32_t what)
{
  size_t value = 0;
  return pcre2_pattern_info(code, what, &value) == 0 ? value : 0;
}

// The match context of this thread, with a JIT stack that grows to 512 KiB (the default is 32 KiB
// on the machine stack), as QRegularExpression gives its matches.
pcre2_match_context* matchContext()
{
  struct Context
  {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 512 * 1024, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    Context()
    {
      if (stack && context)
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Context()
    {
      pcre2_match_context_free(context);
      pcre2_jit_stack_free(stack);
    }
  };
  thread_local Context context;
  return context.context;
}

struct MatchDataFree
{
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
}  // namespace

std::string CachedRegexMatcher::costProblem(const std::string& pattern)
{
  if (pattern.size() > maxPatternLength)
    return "pattern longer than " + std::to_string(maxPatternLength) + " bytes";
  const Walk counted = walk(pattern);
  if (!counted.problem.empty())
    return counted.problem;
  if (counted.size > maxPatternCost)
    return "pattern costs more than " + std::to_string(maxPatternCost) + " elements with its repetitions spelled out";
  return {};
}

size_t CachedRegexMatcher::cost(const std::string& pattern)
{
  return walk(pattern).size;
}

void CachedRegexMatcher::CodeFree::operator()(pcre2_real_code_16* code) const
{
  pcre2_code_free(code);
}

bool CachedRegexMatcher::add(const std::string& pattern, InputActionPtr action)
{
  std::string problem = costProblem(pattern);
  Code code;
  if (problem.empty())
  {
    // The pattern alone first: the library's description then speaks of what the user wrote, and
    // a pattern that is not whole on its own cannot reach past the anchoring around it.
    const Code alone = compile(QString::fromStdString(libraryForm(pattern)), problem);
    if (alone)
    {
      m_compiledBytes += info(alone.get(), PCRE2_INFO_SIZE);
      code = compile(compiledForm(pattern), problem);
    }
  }
  if (!problem.empty())
  {
    logWarning("Could not compile pattern: %s for reason: %s", pattern, problem);
    return false;
  }
  // JIT-compiled now, at load, rather than at the first key press. Where the machine has no JIT
  // the pattern is matched as compiled, as fast as the match limit lets it.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  m_compiledBytes += info(code.get(), PCRE2_INFO_SIZE) + info(code.get(), PCRE2_INFO_JITSIZE);
  uint32_t groups = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);

  if (!m_allowDuplicates)
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.pattern == pattern; });

  if (action && action->type() == InputAction::Single && static_cast<const SingleAction&>(*action).action.empty())
    return true;

  m_entries.push_back({pattern, std::move(code), int(groups), std::move(action)});
  return true;
}

std::string CachedRegexMatcher::substituteCaptures(std::string_view text, const std::vector<std::string>& captured)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    // "%" and one digit: "%10" is group 1's text and a "0", as replacing group 1 first made it.
    const size_t group = i + 1 < text.size() && text[i] == '%' ? size_t(text[i + 1] - '0') : 0;
    if (group >= 1 && group <= 9 && group <= captured.size())
    {
      out += captured[group - 1];
      ++i;
    }
    else
    {
      out += text[i];
    }
  }
  return out;
}

void CachedRegexMatcher::takeEntriesOf(CachedRegexMatcher&& other)
{
  for (Entry& entry : other.m_entries)
  {
    if (!m_allowDuplicates)
      std::erase_if(m_entries, [&](const Entry& existing) { return existing.pattern == entry.pattern; });
    m_entries.push_back(std::move(entry));
  }
  m_compiledBytes += other.m_compiledBytes;
  other.clear();
}

void CachedRegexMatcher::clear()
{
  m_cache.clear();
  m_entries.clear();
}

InputActionList CachedRegexMatcher::match(const std::string& input)
{
  if (const auto cached = m_cache.find(input); cached != m_cache.end())
    return cached->second;

  const QString text = QString::fromStdString(input);
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
  InputActionList result;
  for (const Entry& entry : m_entries)
  {
    const std::unique_ptr<pcre2_match_data, MatchDataFree> found(
      pcre2_match_data_create_from_pattern(entry.code.get(), nullptr));
    // No match, or one that gave up at its limit.
    if (!found ||
        pcre2_match(entry.code.get(), subject, PCRE2_SIZE(text.size()), 0, 0, found.get(), matchContext()) <= 0)
      continue;
    if (entry.action->type() == InputAction::Single && entry.groups > 0)
    {
      const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(found.get());
      std::vector<std::string> captured;
      captured.reserve(size_t(entry.groups));
      for (size_t i = 1; i <= size_t(entry.groups); ++i)
      {
        const PCRE2_SIZE start = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        // A group that took no part in the match captured nothing.
        captured.push_back(start == PCRE2_UNSET || end < start
                             ? std::string()
                             : QString::fromUtf16(text.utf16() + start, int(end - start)).toStdString());
      }
      result.push_back(std::make_shared<SingleAction>(
        substituteCaptures(static_cast<const SingleAction&>(*entry.action).action, captured)));
    }
    else
    {
      result.push_back(entry.action);
    }
  }

  if (result.empty())
    logDebug("No match for: %s", input);
  m_cache.emplace(input, result);
  return result;
}
