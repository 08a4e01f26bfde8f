#pragma once
// One input map file as read: its name, the pattern of the sources it applies to, and its table
// from key-code patterns to actions (ordered by pattern text). `error` is empty when the file was
// read without error.
//
// Threads: a plain record.

#include "input/InputAction.h"
#include "input/Json5Read.h"

#include <map>
#include <string>

// An action is a string, an array of strings or {"short": string, "long": string}; anything else is
// "string expected".
json5::error read(const json5::value& in, InputActionPtr& out);

struct MappingFile
{
  std::string error;
  std::string name;
  std::string idmatcher;
  std::map<std::string, InputActionPtr> mapping;

  JSON5_RECORD("name, idmatcher, mapping", name, idmatcher, mapping)
};
