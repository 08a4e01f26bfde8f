/*
 * Drives the EventFilter singleton with real window-system events on a window. The fixture
 * installs the filter on a RecordingWindow, which keeps the type of each event that got past it.
 * It also plugs in a FakePlayer that takes F12, a cursor-show counter and a clock read from m_now,
 * and collects KeyboardInput's reports as keycode/state pairs. The filter and keyboard input are
 * process-wide, so SetUp first clears any held key and TearDown unplugs the fixture's hooks.
 * Events go through QWindowSystemInterface and are flushed at once, so each helper returns after
 * the filter has seen its event.
 */
#include "input/EventFilter.h"

#include "input/KeyboardInput.h"
#include "input/PlayerInputHandler.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

DORV_GUARD_ERROR_LINES();

namespace
{
// Records the events that got past the filter.
class RecordingWindow : public QWindow
{
public:
  // The filter runs first, so an event it stops never reaches this and is never recorded.
  bool event(QEvent* event) override
  {
    seen << event->type();
    return QWindow::event(event);
  }
  QList<QEvent::Type> seen;
};

// Takes key presses and releases of one key, as the player does for its bound keys.
class FakePlayer : public PlayerInputHandler
{
public:
  // Takes only presses and releases of takenKey; everything else returns false and is left to the
  // filter.
  bool handleInputEvent(const QEvent* event) override
  {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
      return false;
    return static_cast<const QKeyEvent*>(event)->key() == takenKey;
  }
  int takenKey = Qt::Key_F12;
};

struct Report
{
  QString keycode;
  int state;  // -1: an auto-repeat report
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report)
{
  return out << report.keycode.toStdString() << ":" << report.state;
}

class EventFilterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Clears a key left held by an earlier test, since the shared filter keeps its state between
    // fixtures.
    filter().releaseHeldKey();
    filter().setPlayer(&m_player);
    filter().setShowCursor([this] { ++m_cursorShown; });
    // The filter reads time from m_now, which tests advance by hand.
    filter().setClock([this] { return m_now; });
    m_window.resize(200, 200);
    m_window.installEventFilter(&filter());
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    // Drops the events from showing the window, so seen starts empty.
    m_window.seen.clear();
    const auto keyboard = KeyboardInput::instance();
    // m_context is the connection's context, so the lambdas are disconnected when the fixture goes
    // while KeyboardInput lives on.
    QObject::connect(keyboard.get(), &Input::receivedInput, &m_context,
                     [this](const QString&, const QString& keycode, Input::KeyState state) {
                       m_reports.push_back({keycode, int(state)});
                     });
    QObject::connect(keyboard.get(), &Input::autoRepeatedInput, &m_context,
                     [this](const QString&, const QString& keycode) {
                       m_reports.push_back({keycode, -1});
                     });
  }
  void TearDown() override
  {
    // Unplugs hooks that point into this fixture, since the filter outlives it.
    filter().setPlayer(nullptr);
    filter().setShowCursor(nullptr);
    filter().setClock(nullptr);
  }

  static EventFilter& filter() { return EventFilter::instance(); }

  // A key event as the operating system delivers it.
  void key(QEvent::Type type, int keyCode, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = {},
           quint32 virtualKey = 0, const QString& text = {})
  {
    // Passes the virtual key and auto-repeat flag as the platform would; flushing delivers the
    // event before returning.
    QWindowSystemInterface::handleExtendedKeyEvent(&m_window, type, keyCode, modifiers, 0, virtualKey, 0, text,
                                                   autoRepeat);
    QWindowSystemInterface::flushWindowSystemEvents();
  }
  void press(int keyCode, bool autoRepeat = false) { key(QEvent::KeyPress, keyCode, autoRepeat); }
  void release(int keyCode, bool autoRepeat = false) { key(QEvent::KeyRelease, keyCode, autoRepeat); }

  void mouse(QEvent::Type type, Qt::MouseButton button = Qt::NoButton)
  {
    // The position moves by one per call and wraps after 50, so consecutive moves land on
    // different points.
    const QPointF at(10 + (m_moves % 50), 10 + (m_moves % 50));
    ++m_moves;
    // A press carries its button in the held state; other events carry none.
    const Qt::MouseButtons state = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QWindowSystemInterface::handleMouseEvent(&m_window, at, m_window.mapToGlobal(at.toPoint()), state, button, type);
    QWindowSystemInterface::flushWindowSystemEvents();
  }

  // Hands over the reports so far and empties the list.
  std::vector<Report> reports()
  {
    std::vector<Report> out;
    out.swap(m_reports);
    return out;
  }

  RecordingWindow m_window;
  FakePlayer m_player;
  QObject m_context;
  std::vector<Report> m_reports;
  int m_cursorShown = 0;
  int64_t m_now = 1000000;
  int m_moves = 0;
};

// down is the state of a press's first report; repeat uses -1, the value Report gives an
// auto-repeat.
constexpr int down = Input::KeyDownStart;
constexpr int up = Input::KeyUp;
constexpr int repeat = -1;
}  // namespace

TEST_F(EventFilterTest, MouseEventsAndTheCursorGrace)
{
  mouse(QEvent::MouseMove);
  mouse(QEvent::MouseMove);
  EXPECT_EQ(m_cursorShown, 2) << "before any mode switch every move shows the cursor";
  EXPECT_TRUE(m_window.seen.contains(QEvent::MouseMove));

  // Starts the grace: a move 3000 ms later shows no cursor, one at 3001 ms does.
  filter().suppressCursorReveal();
  m_now += 3000;
  mouse(QEvent::MouseMove);
  EXPECT_EQ(m_cursorShown, 2) << "3000 ms still count as the grace";
  m_now += 1;
  mouse(QEvent::MouseMove);
  EXPECT_EQ(m_cursorShown, 3);

  m_window.seen.clear();
  // A wheel, a drop and a right-button press are all stopped before the window.
  QWindowSystemInterface::handleWheelEvent(&m_window, QPointF(5, 5), m_window.mapToGlobal(QPoint(5, 5)), QPoint(),
                                           QPoint(0, 120));
  QWindowSystemInterface::flushWindowSystemEvents();
  QMimeData mime;
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&m_window, &drop);
  mouse(QEvent::MouseButtonPress, Qt::RightButton);
  EXPECT_FALSE(m_window.seen.contains(QEvent::Wheel));
  EXPECT_FALSE(m_window.seen.contains(QEvent::Drop));
  EXPECT_FALSE(m_window.seen.contains(QEvent::MouseButtonPress));
  mouse(QEvent::MouseButtonRelease, Qt::RightButton);
  // A left-button press gets through.
  mouse(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_TRUE(m_window.seen.contains(QEvent::MouseButtonPress));
}

TEST_F(EventFilterTest, HeldKeyStartsOnceThenRepeatsUntilReleased)
{
  press(Qt::Key_A);
  press(Qt::Key_A, true);
  release(Qt::Key_A, true);  // X11 repeats as release and press pairs
  press(Qt::Key_A, true);
  release(Qt::Key_A);
  // Only the first press starts the key; each auto-repeat press reports a repeat, the auto-repeat
  // release reports nothing, and the real release reports up.
  EXPECT_EQ(reports(), (std::vector<Report>{{"A", down}, {"A", repeat}, {"A", repeat}, {"A", up}}));
  EXPECT_FALSE(filter().keyHeld());
  EXPECT_FALSE(m_window.seen.contains(QEvent::KeyPress)) << "the page never sees a real key";
  EXPECT_FALSE(m_window.seen.contains(QEvent::KeyRelease));
}

TEST_F(EventFilterTest, ReleasingAnotherKeyMakesTheNextRepeatANewPress)
{
  press(Qt::Key_A);
  press(Qt::Key_B);
  release(Qt::Key_A);
  press(Qt::Key_B, true);
  press(Qt::Key_B, true);
  // Releasing A while B is held turns B's next repeat into a fresh down; the repeat after that is
  // an ordinary repeat.
  EXPECT_EQ(reports(), (std::vector<Report>{{"A", down}, {"B", down}, {"A", up}, {"B", down}, {"B", repeat}}));
}

TEST_F(EventFilterTest, ReleaseHeldKeyReportsOneKeyUpOnlyWhileAKeyIsDown)
{
  filter().releaseHeldKey();
  EXPECT_EQ(reports(), std::vector<Report>{});
  press(Qt::Key_A);
  filter().releaseHeldKey();
  filter().releaseHeldKey();
  // The forced release carries no keycode, and the second call finds nothing held.
  EXPECT_EQ(reports(), (std::vector<Report>{{"A", down}, {"", up}}));
}

TEST_F(EventFilterTest, KeyCodesOfModifiersKeypadAndKeysBeyondLatin1)
{
  // keyEventToKeycode takes the native key kind as an argument, so both kinds are checked here.
  constexpr NativeKeys windows = NativeKeys::WindowsKeyCodes;
  constexpr NativeKeys x11 = NativeKeys::X11Keysyms;
  // Keys above Latin-1 use the virtual key with a V suffix when there is one, otherwise the key's
  // UTF-16 halves with a Q suffix joined by +; modifiers prefix the name.
  const struct
  {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 virtualKey;
    NativeKeys native;
    QString expected;
  } rows[] = {
    {"plain letter", Qt::Key_A, Qt::NoModifier, 0, windows, "A"},
    {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, 0, windows, "Ctrl+A"},
    {"keypad digit reads as the main digit", Qt::Key_5, Qt::KeypadModifier, 0, windows, "5"},
    {"named key", Qt::Key_Left, Qt::NoModifier, 0, windows, "Left"},
    {"beyond Latin-1 with a virtual key", 0x2190, Qt::NoModifier, 0x41, windows, "0x41V"},
    {"beyond Latin-1 without one", 0x1F600, Qt::NoModifier, 0, windows, "0xd83dQ+0xde00Q"},
    {"a Windows key code is not read as a keysym", 0x424, Qt::NoModifier, 0x6c6, windows, "0x6c6V"},
    // On X11 the native virtual key is the keysym: the Windows key code of the key stands for it.
    {"X11 Cyrillic ef, on the A key", 0x424, Qt::NoModifier, 0x6c6, x11, "0x41V"},
    {"X11 Cyrillic EF with Shift", 0x424, Qt::ShiftModifier, 0x6e6, x11, "Shift+0x41V"},
    {"X11 Cyrillic ha, on the [ key", 0x425, Qt::NoModifier, 0x6c8, x11, "0xdbV"},
    {"X11 Cyrillic io, on the ` key", 0x401, Qt::ControlModifier, 0x6b3, x11, "Ctrl+0xc0V"},
    {"X11 Ukrainian i, on the S key", 0x406, Qt::NoModifier, 0x6a6, x11, "0x53V"},
    {"X11 Greek alpha, on the A key", 0x391, Qt::NoModifier, 0x7e1, x11, "0x41V"},
    {"X11 Greek final sigma, on the W key", 0x3a3, Qt::NoModifier, 0x7f3, x11, "0x57V"},
    {"X11 keysym without a Windows key code", 0x5d0, Qt::NoModifier, 0xce0, x11, "0xce0V"},
    {"X11 without a keysym", 0x1F600, Qt::NoModifier, 0, x11, "0xd83dQ+0xde00Q"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, 0, row.virtualKey, 0);
    EXPECT_EQ(keyEventToKeycode(&event, row.native), row.expected);
  }
  EXPECT_EQ(platformNativeKeys(), windows) << "the tests run offscreen";
}

TEST_F(EventFilterTest, KeysTheApplicationSendsReachTheWindowUnreported)
{
  // Sent straight to the window rather than through the window system, and the filter lets it
  // pass.
  QKeyEvent made(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&m_window, &made);
  EXPECT_TRUE(m_window.seen.contains(QEvent::KeyPress));
  EXPECT_TRUE(filter().keyHeld()) << "they still count as a held key";
  EXPECT_EQ(reports(), std::vector<Report>{});
  QKeyEvent madeRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&m_window, &madeRelease);
  EXPECT_FALSE(filter().keyHeld());
}

TEST_F(EventFilterTest, KeysThePlayerTakesNeverReachTheManager)
{
  press(Qt::Key_A);
  // The player takes F12: no report, and A stays held.
  press(Qt::Key_F12);
  release(Qt::Key_F12);
  EXPECT_TRUE(filter().keyHeld());
  EXPECT_EQ(reports(), (std::vector<Report>{{"A", down}}));
  EXPECT_FALSE(m_window.seen.contains(QEvent::KeyPress));
}
