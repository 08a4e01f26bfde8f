/*
 * Registers KeyState under both of its spellings for queued connections, and logs a source's
 * failed start under the manager's contexts.
 */
#include "input/Input.h"

#include "core/Log.h"

Input::Input(QObject* parent) : QObject(parent)
{
  qRegisterMetaType<Input::KeyState>("KeyState");
  qRegisterMetaType<Input::KeyState>("Input::KeyState");
}

void Input::logInitFailed(const QString& inputName)
{
  ScopedLogContext manager("InputManager");
  ScopedLogContext name(inputName.toStdString());
  logWarning(initFailedText);
}
