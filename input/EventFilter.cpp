/*
 * Implements the key-code conversion and the filter that sits in front of the web window. Each
 * event meets the mouse rules first, then the player, then the key handling, which turns
 * spontaneous key events into keyboard reports and swallows them. A monotonic clock, which a test
 * may replace, times the cursor grace. The held-key flag ties eventFilter to releaseHeldKey.
 */
#include "input/EventFilter.h"

#include "input/KeyboardInput.h"
#include "input/PlayerInputHandler.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>

namespace
{
int64_t steadyNowMs()
{
  // Built once, on the first call, by a lambda that returns an already started timer. Only
  // differences between readings are used, so the origin does not matter.
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

QString hexPiece(uint value, char suffix)
{
  // Lower-case hex without padding: 0x41 with 'V' gives "0x41V".
  return QStringLiteral("0x%1%2").arg(QString::number(value, 16), QString(QLatin1Char(suffix)));
}
}  // namespace

NativeKeys platformNativeKeys()
{
  return QGuiApplication::platformName() == QLatin1String("xcb") ? NativeKeys::X11Keysyms : NativeKeys::WindowsKeyCodes;
}

QString keyEventToKeycode(const QKeyEvent* event, NativeKeys native)
{
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const QString modifierText = QKeySequence(int(modifiers)).toString(QKeySequence::PortableText);
  QString keyText = QKeySequence(event->key()).toString(QKeySequence::PortableText);

  // Only the first UTF-16 unit is tested. "F1" starts with 70 and is kept. A key whose text starts
  // with 0x2190 is renamed.
  if (!keyText.isEmpty() && (keyText.at(0).unicode() < 32 || keyText.at(0).unicode() > 255))
  {
    quint32 virtualKey = event->nativeVirtualKey();
    // On X11 the native key is a keysym. It is swapped for a Windows code when one exists,
    // otherwise the keysym itself is used.
    if (native == NativeKeys::X11Keysyms)
      if (const quint32 keyCode = windowsKeyCodeOfKeysym(virtualKey))
        virtualKey = keyCode;
    if (virtualKey != 0)
    {
      keyText = hexPiece(virtualKey, 'V');
    }
    else
    {
      // Each UTF-16 unit becomes its own piece, so a surrogate pair gives two pieces.
      QStringList pieces;
      for (const QChar unit : keyText)
        pieces << hexPiece(unit.unicode(), 'Q');
      keyText = pieces.join(QLatin1Char('+'));
    }
  }
  return modifierText + keyText;
}

EventFilter::EventFilter() : m_nowMs(steadyNowMs)
{
}

EventFilter::~EventFilter() = default;

void EventFilter::setClock(std::function<int64_t()> nowMs)
{
  // An empty function brings back the steady clock, so m_nowMs is never empty and calling it never
  // throws bad_function_call.
  m_nowMs = nowMs ? std::move(nowMs) : std::function<int64_t()>(steadyNowMs);
}

void EventFilter::suppressCursorReveal()
{
  m_cursorGraceStart.store(m_nowMs());
}

void EventFilter::releaseHeldKey()
{
  // The exchange reads and clears the flag in one step, so two calls send only one KeyUp.
  if (m_keyHeld.exchange(false))
    KeyboardInput::instance()->report(QString(), Input::KeyUp);
}

bool EventFilter::eventFilter(QObject* watched, QEvent* event)
{
  switch (event->type())
  {
    // Swallowed before the player is asked, so the player never sees these events.
    case QEvent::Wheel:
    case QEvent::Drop:
      return true;
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;
      break;
    case QEvent::MouseMove:
    {
      const int64_t graceStart = m_cursorGraceStart.load();
      // noGrace is tested first because subtracting INT64_MIN would overflow. With a grace start
      // of 1000, a move at 3500 gives 2500, which is not over 3000, so the cursor stays hidden. A
      // move at 4001 shows it.
      if (graceStart == noGrace || m_nowMs() - graceStart > cursorGraceMs)
      {
        if (m_showCursor)
          m_showCursor();
      }
      break;
    }
    default:
      break;
  }

  if (m_player && m_player->handleInputEvent(event))
    return true;

  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
    return QObject::eventFilter(watched, event);

  const auto* key = static_cast<const QKeyEvent*>(event);
  const bool press = event->type() == QEvent::KeyPress;
  const QString keycode = keyEventToKeycode(key);
  const std::shared_ptr<KeyboardInput> keyboard = KeyboardInput::instance();

  // Repeats only count while a key is held. After releaseHeldKey, a repeated press is reported as
  // a fresh KeyDownStart.
  if (key->isAutoRepeat() && m_keyHeld.load())
  {
    if (press)
      keyboard->reportRepeat(keycode);
    return true;
  }

  // Updated before the spontaneous test, so events the application sends itself also set or clear
  // the held flag.
  m_keyHeld.exchange(press);
  if (!event->spontaneous())
    return QObject::eventFilter(watched, event);
  // KeyDownStart because this source sends its own repeats through reportRepeat.
  keyboard->report(keycode, press ? Input::KeyDownStart : Input::KeyUp);
  return true;
}
