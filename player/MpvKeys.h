#pragma once
// Key names as libmpv's key bindings spell them, from Qt key events. Pure functions; any thread.

#include <QString>

class QKeyEvent;

// The binding name of the key: modifier prefixes ("Shift+" only for keys without text, then
// "Ctrl+", "Alt+", "Meta+"), then a special name ("ENTER", "SPACE", ...), the key's text (upper
// case with Shift, else lower case), or "0x" and the key code in hexadecimal. When a modifier
// other than Shift turns the text into a control character (Ctrl+A gives U+0001), the key's own
// character is named instead.
QString mpvKeyName(const QKeyEvent& event);

// A key libmpv counts as typed text: a character code with no modifier other than Shift held.
bool isMpvTextKey(const QKeyEvent& event);
