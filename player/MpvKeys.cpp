/*
 * Turns a Qt key event into the name libmpv's key bindings use, and tells whether the event counts
 * as typed text. mpvKeyName settles the event's text first. A control character produced by Ctrl,
 * Alt or Meta is replaced with the key's own character. It then builds the modifier prefixes and
 * ends with a special name, the text, or the key code in hexadecimal.
 */
#include "player/MpvKeys.h"

#include <QKeyEvent>

namespace
{
constexpr int firstCharacter = 32;
// Qt gives non-character keys codes from 0x01000000 up, so the range from space to the last
// Unicode code point separates characters from them.
constexpr int lastCharacter = 1114111;

bool isCharacterCode(int key)
{
  return key >= firstCharacter && key <= lastCharacter;
}

bool hasNonShiftModifier(Qt::KeyboardModifiers modifiers)
{
  return modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool isControlText(const QString& text)
{
  // Only a one-character text counts: a C0 control below space, or DEL.
  return text.size() == 1 && (text.at(0).unicode() < firstCharacter || text.at(0).unicode() == 0x7f);
}

const char* specialName(int key, const QString& text)
{
  // The full-width space is matched by its text, before the key is looked at, so it keeps a name
  // of its own.
  if (text == QChar(0x3000))
    return "IDEOGRAPHIC_SPACE";
  switch (key)
  {
    case Qt::Key_Space:
      return "SPACE";
    case Qt::Key_NumberSign:
      return "SHARP";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "ENTER";
    case Qt::Key_Tab:
      return "TAB";
    case Qt::Key_Backspace:
      return "BS";
    case Qt::Key_Delete:
      return "DEL";
    case Qt::Key_Insert:
      return "INS";
    case Qt::Key_Home:
      return "HOME";
    case Qt::Key_End:
      return "END";
    case Qt::Key_PageUp:
      return "PGUP";
    case Qt::Key_PageDown:
      return "PGDWN";
    case Qt::Key_Escape:
      return "ESC";
    case Qt::Key_Print:
      return "PRINT";
    case Qt::Key_Right:
      return "RIGHT";
    case Qt::Key_Left:
      return "LEFT";
    case Qt::Key_Down:
      return "DOWN";
    case Qt::Key_Up:
      return "UP";
    default:
      return nullptr;
  }
}
}  // namespace

QString mpvKeyName(const QKeyEvent& event)
{
  const int key = event.key() & ~Qt::KeyboardModifierMask;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  QString text = event.text();
  // Example: Ctrl+A gives key 0x41 and text U+0001. The text is cleared here and rebuilt below
  // from the key as "A", so the name becomes "Ctrl+a".
  if (!text.isEmpty() && isControlText(text) && hasNonShiftModifier(modifiers) && isCharacterCode(key))
    text.clear();
  if (text.isEmpty() && isCharacterCode(key))
    text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1);

  QString name;
  // Shift is spelled out only without text, since otherwise the case of the text shows it (Shift
  // with "a" gives "A").
  if ((modifiers & Qt::ShiftModifier) && text.isEmpty())
    name += QLatin1String("Shift+");
  if (modifiers & Qt::ControlModifier)
    name += QLatin1String("Ctrl+");
  if (modifiers & Qt::AltModifier)
    name += QLatin1String("Alt+");
  if (modifiers & Qt::MetaModifier)
    name += QLatin1String("Meta+");

  if (const char* special = specialName(key, text))
    return name + QLatin1String(special);
  if (!text.isEmpty())
    return name + ((modifiers & Qt::ShiftModifier) ? text.toUpper() : text.toLower());
  // A key with neither a special name nor text, such as a function key, ends as its Qt code in
  // lower-case hexadecimal.
  return name + QLatin1String("0x") + QString::number(key, 16);
}

bool isMpvTextKey(const QKeyEvent& event)
{
  const int key = event.key() & ~Qt::KeyboardModifierMask;
  // Unlike mpvKeyName, this ignores the event's text: only the key code and modifiers decide.
  return isCharacterCode(key) && !hasNonShiftModifier(event.modifiers());
}
