#pragma once
// The keyboard as an input source. It has no device of its own: the event filter on the web
// window emits its reports through the one shared instance, which the input manager adds as its
// first source; that instance is what joins the two.
//
// Threads: GUI thread (instance() itself may be called from any thread).

#include "input/Input.h"

#include "core/Singleton.h"

class KeyboardInput : public Input, public SharedSingleton<KeyboardInput>
{
  Q_OBJECT
public:
  bool initInput() override { return true; }
  QString inputName() override { return QStringLiteral("Keyboard"); }

  // Used by the event filter, which reports on the keyboard's behalf.
  void report(const QString& keycode, KeyState state) { Q_EMIT receivedInput(inputName(), keycode, state); }
  void reportRepeat(const QString& keycode) { Q_EMIT autoRepeatedInput(inputName(), keycode); }

private:
  friend class SharedSingleton<KeyboardInput>;
  KeyboardInput() = default;
};
