#pragma once
// Typed reading from a parsed JSON5 document: texts, lists of texts, maps from texts, and records.
// A record declares its JSON5 member names, comma-separated, in the order of the fields they fill:
//
//   struct Point { std::string x, y; JSON5_RECORD("x, y", x, y) };
//
// A missing member leaves its field as it was; the first error ends the read. Errors of typed
// reading carry line 0 and column 0. Another field type joins by an overload of read(value, T&)
// found beside the type (argument-dependent lookup).
//
// Threads: as the document.

#include "input/Json5.h"

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#define JSON5_RECORD(names, ...)                                                                                       \
  static constexpr std::string_view json5Names = names;                                                                \
  auto json5Fields()                                                                                                   \
  {                                                                                                                    \
    return std::tie(__VA_ARGS__);                                                                                      \
  }

namespace json5
{

template <typename T>
concept record = requires(T& t)
{
  {
    T::json5Names
    } -> std::convertible_to<std::string_view>;
  t.json5Fields();
};

inline error typeError(int type)
{
  return {type, 0, 0};
}

error read(const value& in, std::string& out);
error read(const value& in, std::vector<std::string>& out);

// The first member of that name, if the object has one (a null member counts).
bool findMember(const value& object, std::string_view name, value& found);

namespace detail
{
// The i-th name of a comma-separated list, without the blanks around it.
std::string_view memberName(std::string_view names, size_t index);
}  // namespace detail

template <typename T>
error read(const value& in, std::map<std::string, T>& out)
{
  if (!in.isObject() && !in.isNull())
    return typeError(error::object_expected);
  out.clear();
  // Every member is read, a repeated key's too, though only the first value of a key is kept.
  for (const member& m : in.object())
  {
    T field{};
    if (error e = read(m.val, field))
      return e;
    out.emplace(m.key, std::move(field));
  }
  return {};
}

template <record T>
error read(const value& in, T& out)
{
  if (!in.isObject())
    return typeError(error::object_expected);
  auto fields = out.json5Fields();
  error result;
  size_t index = 0;
  std::apply(
    [&](auto&... field) {
      auto readOne = [&](auto& f) {
        const std::string_view name = detail::memberName(T::json5Names, index++);
        if (result)
          return;
        value member;
        if (findMember(in, name, member))
          result = read(member, f);
      };
      (readOne(field), ...);
    },
    fields);
  return result;
}

template <typename T>
error from_file(const std::string& path, T& out)
{
  document doc;
  if (error e = from_file(path, doc))
    return e;
  return read(doc.root(), out);
}

}  // namespace json5
