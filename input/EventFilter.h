#pragma once
// The filter on the web window. It keeps wheel turns, drops and right clicks from the page, shows
// the cursor when the mouse moves (except for 3000 ms after suppressCursorReveal: a display-mode
// switch moves the mouse by itself), lets the player take the events it wants, and turns every
// real key event into a keyboard report for the input manager, so the page never sees a real key.
// Key events the application sends itself pass through to the window.
//
// Threads: GUI thread: eventFilter, the hooks (set them before events flow) and releaseHeldKey.
// suppressCursorReveal may come from any thread (the display switch runs on the player's thread):
// the grace start is atomic, like keyHeld, whose every read-and-replace is one exchange.

#include "core/Singleton.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class PlayerInputHandler;
class QKeyEvent;

// What a key event's native virtual key is: a Windows key code, or on X11 the keysym.
enum class NativeKeys
{
  WindowsKeyCodes,
  X11Keysyms,
};
// X11Keysyms on the X11 platform, else WindowsKeyCodes.
NativeKeys platformNativeKeys();

// The Windows key code of an X11 keysym that has one (the Cyrillic and Greek letters, by the key
// they lie on); 0 for any other keysym.
quint32 windowsKeyCodeOfKeysym(quint32 keysym);

// The key code text of a key event: the modifiers' portable text, then the key's; a key whose text
// starts outside 32..255 is named by its Windows key code ("0x41V") or, without one, by its UTF-16
// units ("0x2190Q+0x...Q"). On X11 a keysym without a Windows key code stands in its place
// ("0xce0V"). Keypad keys read as the main keys.
QString keyEventToKeycode(const QKeyEvent* event, NativeKeys native = platformNativeKeys());

class EventFilter : public QObject, public Singleton<EventFilter>
{
  Q_OBJECT
public:
  static constexpr int64_t cursorGraceMs = 3000;

  ~EventFilter() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

  // Reports a KeyUp with an empty key code when a key is held, so it stops repeating.
  void releaseHeldKey();
  // Mouse moves in the next cursorGraceMs do not show the cursor.
  void suppressCursorReveal();

  // Hooks the application fills: its player, and showing the cursor. Unset hooks do nothing.
  void setPlayer(PlayerInputHandler* player) { m_player = player; }
  void setShowCursor(std::function<void()> showCursor) { m_showCursor = std::move(showCursor); }
  // The grace clock in milliseconds (a steady clock unless a test sets its own).
  void setClock(std::function<int64_t()> nowMs);

  bool keyHeld() const { return m_keyHeld.load(); }

private:
  friend class Singleton<EventFilter>;
  EventFilter();

  std::function<int64_t()> m_nowMs;
  static constexpr int64_t noGrace = INT64_MIN;
  std::atomic<int64_t> m_cursorGraceStart{noGrace};  // noGrace until the first suppressCursorReveal
  std::atomic<bool> m_keyHeld{false};
  PlayerInputHandler* m_player = nullptr;
  std::function<void()> m_showCursor;
};
