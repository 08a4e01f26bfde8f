#include "input/CachedRegexMatcher.h"

#include "core/Log.h"
#include "core/Utils.h"

#include <algorithm>

namespace
{
constexpr auto patternFlags = std::regex_constants::ECMAScript | std::regex_constants::__polynomial;
}

bool CachedRegexMatcher::add(const std::string& pattern, InputActionPtr action)
{
  std::regex expression;
  try
  {
    if (pattern.size() > maxPatternLength)
      throw std::regex_error(std::regex_constants::error_complexity);
    expression.assign(pattern, patternFlags);
  }
  catch (const std::regex_error& e)
  {
    const std::string reason = pattern.size() > maxPatternLength
                                 ? "pattern longer than " + std::to_string(maxPatternLength) + " bytes"
                                 : e.what();
    logWarning("Could not compile pattern: %s for reason: %s", pattern, reason);
    return false;
  }

  if (!m_allowDuplicates)
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.pattern == pattern; });

  if (action && action->type() == InputAction::Single
      && static_cast<const SingleAction&>(*action).action.empty())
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

  InputActionList result;
  std::smatch groups;
  for (const Entry& entry : m_entries)
  {
    if (!std::regex_match(input, groups, entry.expression))
      continue;
    if (entry.action->type() == InputAction::Single && entry.expression.mark_count() > 0)
    {
      std::string text = static_cast<const SingleAction&>(*entry.action).action;
      for (size_t i = 1; i <= entry.expression.mark_count(); ++i)
        replaceAll(text, "%" + std::to_string(i), groups[i].matched ? groups[i].str() : std::string());
      result.push_back(std::make_shared<SingleAction>(std::move(text)));
    }
    else
    {
      result.push_back(entry.action);
    }
  }

  if (result.empty())
  {
    logDebug("No match for: %s", input);
    return result;
  }
  m_cache.emplace(input, result);
  return result;
}
