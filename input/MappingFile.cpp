/*
 * Reads one action cell into a shared action object, choosing the action's kind by the cell's
 * type.
 */
#include "input/MappingFile.h"

namespace
{
// A missing "short" or "long" member leaves that string empty.
struct LongActionFields
{
  std::string shortAction;
  std::string longAction;
  JSON5_RECORD("short,long", shortAction, longAction)
};
}  // namespace

json5::error read(const json5::value& in, InputActionPtr& out)
{
  if (in.isString())
  {
    out = std::make_shared<SingleAction>(in.text());
    return {};
  }
  if (in.isArray())
  {
    std::vector<std::string> texts;
    if (json5::error e = json5::read(in, texts))
      return e;
    out = std::make_shared<ListAction>(std::move(texts));
    return {};
  }
  if (in.isObject())
  {
    LongActionFields fields;
    if (json5::error e = json5::read(in, fields))
      return e;
    out = std::make_shared<LongAction>(std::move(fields.shortAction), std::move(fields.longAction));
    return {};
  }
  return json5::typeError(json5::error::string_expected);
}
