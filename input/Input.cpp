#include "input/Input.h"

Input::Input(QObject* parent) : QObject(parent)
{
  qRegisterMetaType<Input::KeyState>("KeyState");
  qRegisterMetaType<Input::KeyState>("Input::KeyState");
}
