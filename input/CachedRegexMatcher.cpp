#include "input/CachedRegexMatcher.h"

#include "core/Log.h"
#include "core/Utils.h"

#include <algorithm>
#include <cctype>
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

// The elements of the pattern with its counted repetitions spelled out, up to just over the
// budget. An estimate that errs on the high side: escapes' arguments and group markers count too.
size_t spelledOutSize(const std::string& pattern)
{
  std::vector<size_t> groups{0};  // the size so far of each open group, the whole pattern first
  size_t last = 0;                // the size of the last atom, the one a repetition repeats
  auto atom = [&](size_t size) {
    last = size;
    groups.back() = saturatingAdd(groups.back(), size);
  };
  size_t i = 0;
  while (i < pattern.size())
  {
    const char c = pattern[i];
    if (c == '\\')
    {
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
        j += pattern[j] == '\\' ? 2 : 1;
      i = j + 1;
      atom(1);
    }
    else if (c == '(')
    {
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
  size_t total = 0;
  for (const size_t size : groups)
    total = saturatingAdd(total, size);
  return total;
}

// Whole-text matching under the limits; PCRE2 takes the limits only at the very start.
QString compiledForm(const std::string& pattern)
{
  return QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)\\A(?:%2)\\z")
    .arg(CachedRegexMatcher::matchLimit)
    .arg(QString::fromStdString(pattern));
}
}  // namespace

std::string CachedRegexMatcher::costProblem(const std::string& pattern)
{
  if (pattern.size() > maxPatternLength)
    return "pattern longer than " + std::to_string(maxPatternLength) + " bytes";
  if (spelledOutSize(pattern) > maxPatternCost)
    return "pattern costs more than " + std::to_string(maxPatternCost) + " elements with its repetitions spelled out";
  return {};
}

bool CachedRegexMatcher::add(const std::string& pattern, InputActionPtr action)
{
  std::string problem = costProblem(pattern);
  QRegularExpression expression;
  if (problem.empty())
  {
    // The pattern alone first: the library's description then speaks of what the user wrote, and
    // a pattern that is not whole on its own cannot reach past the anchoring around it.
    const QRegularExpression alone(QString::fromStdString(pattern));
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
      std::string substituted = static_cast<const SingleAction&>(*entry.action).action;
      for (int i = 1; i <= groups; ++i)
        replaceAll(substituted, "%" + std::to_string(i), found.captured(i).toStdString());
      result.push_back(std::make_shared<SingleAction>(std::move(substituted)));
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
