#include "input/CachedRegexMatcher.h"

#include "core/Log.h"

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

bool CachedRegexMatcher::add(const std::string& pattern, InputActionPtr action)
{
  std::string problem = costProblem(pattern);
  QRegularExpression expression;
  if (problem.empty())
  {
    // The pattern alone first: the library's description then speaks of what the user wrote, and
    // a pattern that is not whole on its own cannot reach past the anchoring around it.
    const QRegularExpression alone(QString::fromStdString(libraryForm(pattern)));
    expression.setPattern(compiledForm(pattern));
    if (!alone.isValid())
      problem = alone.errorString().toStdString();
    else if (!expression.isValid())
      problem = expression.errorString().toStdString();
  }
  if (!problem.empty())
  {
    logWarning("Could not compile pattern: %s for reason: %s", pattern, problem);
    return false;
  }
  // Compiled (and JIT-compiled) now, at load, rather than at the first key press.
  expression.optimize();

  if (!m_allowDuplicates)
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.pattern == pattern; });

  if (action && action->type() == InputAction::Single && static_cast<const SingleAction&>(*action).action.empty())
    return true;

  m_entries.push_back({pattern, std::move(expression), std::move(action)});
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
  InputActionList result;
  for (const Entry& entry : m_entries)
  {
    const QRegularExpressionMatch found = entry.expression.match(text);
    if (!found.hasMatch())
      continue;
    const int groups = entry.expression.captureCount();
    if (entry.action->type() == InputAction::Single && groups > 0)
    {
      std::vector<std::string> captured;
      captured.reserve(size_t(groups));
      for (int i = 1; i <= groups; ++i)
        captured.push_back(found.captured(i).toStdString());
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
