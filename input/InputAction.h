#pragma once
// What an input map makes of a key code: one action, a short and a long press, or a list. Made by
// the input maps, read by the input manager; never changed once made, so the matchers' caches
// share them.
//
// Threads: immutable, readable from any thread.

#include <memory>
#include <string>
#include <vector>

class InputAction
{
public:
  enum Type
  {
    Single = 0,
    Long = 1,
    List = 2,
  };

  virtual ~InputAction() = default;
  virtual int type() const = 0;
};

class SingleAction final : public InputAction
{
public:
  explicit SingleAction(std::string text) : action(std::move(text)) {}
  int type() const override { return Single; }

  const std::string action;
};

class LongAction final : public InputAction
{
public:
  LongAction(std::string shortText, std::string longText)
    : shortAction(std::move(shortText)), longAction(std::move(longText))
  {
  }
  int type() const override { return Long; }

  const std::string shortAction;
  const std::string longAction;
};

class ListAction final : public InputAction
{
public:
  explicit ListAction(std::vector<std::string> texts) : actions(std::move(texts)) {}
  int type() const override { return List; }

  const std::vector<std::string> actions;
};

using InputActionPtr = std::shared_ptr<const InputAction>;
using InputActionList = std::vector<InputActionPtr>;
