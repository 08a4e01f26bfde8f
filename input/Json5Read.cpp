/*
 * Non-template readers behind Json5Read.h: strings and string lists read from cells, the exact-key
 * member lookup that record reading uses, and the splitter for a record's name list.
 */
#include "input/Json5Read.h"

#include <cstring>

namespace json5
{

error read(const value& in, std::string& out)
{
  if (!in.isString())
    return typeError(error::string_expected);
  out = in.text();
  return {};
}

error read(const value& in, std::vector<std::string>& out)
{
  // A null cell reads as an empty list, because array() of any non-array is empty. On a non-string
  // element the error returns with `out` holding the elements before it.
  if (!in.isArray() && !in.isNull())
    return typeError(error::array_expected);
  out.clear();
  for (const value& element : in.array())
  {
    if (!element.isString())
      return typeError(error::string_expected);
    out.emplace_back(element.text());
  }
  return {};
}

bool findMember(const value& object, std::string_view name, value& found)
{
  for (const member& m : object.object())
  {
    if (std::strlen(m.key) == name.size() && std::memcmp(m.key, name.data(), name.size()) == 0)
    {
      found = m.val;
      return true;
    }
  }
  return false;
}

namespace detail
{
// For ("name, idmatcher, mapping", 1), one comma is skipped, leaving " idmatcher, mapping". The
// cut at the next comma gives " idmatcher", and trimming gives "idmatcher". An index past the last
// name gives an empty view.
std::string_view memberName(std::string_view names, size_t index)
{
  for (; index > 0; --index)
  {
    const size_t comma = names.find(',');
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  names = names.substr(0, names.find(','));
  while (!names.empty() && static_cast<unsigned char>(names.front()) < 33)
    names.remove_prefix(1);
  while (!names.empty() && static_cast<unsigned char>(names.back()) < 33)
    names.remove_suffix(1);
  return names;
}
}  // namespace detail

}  // namespace json5
