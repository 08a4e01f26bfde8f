/*
 * Drives a virtual SDL pad from the test thread while SDLInput polls it on its worker, and reads
 * the source's receivedInput reports through a signal spy. Reports arrive asynchronously, so each
 * step is closed by settle, which toggles sentinel buttons and collects everything reported before
 * the sentinels come back. The application state is switched to inactive to put the source in the
 * background, where presses are dropped and releases and hot-plug still pass. The fixture makes a
 * fresh source for every test and waits for the worker's first device count before a pad may be
 * attached.
 */
#include "input/SDLInput.h"
#include "input/SDLInputWorker.h"

#include "unit/TestLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtGui/private/qguiapplication_p.h>

#include <SDL2/SDL.h>

#include <csignal>
#include <memory>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
using ::testing::UnorderedElementsAre;

// One report as keycode and state; the device name is checked separately, and operator<< prints a
// report in gtest's failure messages.
struct Report
{
  QString keycode;
  Input::KeyState state;
  bool operator==(const Report& other) const { return keycode == other.keycode && state == other.state; }
};

std::ostream& operator<<(std::ostream& out, const Report& report)
{
  return out << report.keycode.toStdString() << (report.state == Input::KeyUp ? " up" : " down");
}

using Reports = std::vector<Report>;

const Input::KeyState Down = Input::KeyDown;
const Input::KeyState Up = Input::KeyUp;

// A fresh source on a fresh worker for each test, and a virtual pad driven from the test thread
// through a handle of its own. Buttons 8 and 9 are sentinels (see settle).
class SDLInputTest : public ::testing::Test
{
protected:
  // The two highest buttons of the ten-button pad, so tests use buttons 0 to 7 for their own
  // steps.
  static constexpr int sentinel = 9;
  static constexpr int backgroundSentinel = 8;

  void SetUp() override
  {
    TestLog::instance().forget();
    // Starts active, so presses are not dropped.
    QGuiApplicationPrivate::setApplicationState(Qt::ApplicationActive);
    m_source = std::make_unique<SDLInput>();
    // The spy exists before initInput so no report can be missed.
    m_spy = std::make_unique<QSignalSpy>(m_source.get(), &Input::receivedInput);
    ASSERT_TRUE(m_source->initInput());
    // The set-up runs on the worker: a pad attached before it ends would be found, not added.
    ASSERT_TRUE(TestLog::instance().waitForLine({"Found 0 joysticks"}, 5000));
  }

  void TearDown() override
  {
    // The test's handle is closed before the pad is detached, then the spy and source go, and the
    // active state is restored for the next test.
    if (m_pad)
      SDL_JoystickClose(m_pad);
    if (m_padIndex >= 0)
      SDL_JoystickDetachVirtual(m_padIndex);
    m_spy.reset();
    m_source.reset();
    QGuiApplicationPrivate::setApplicationState(Qt::ApplicationActive);
  }

  void attachPad()
  {
    m_padIndex = attachVirtual("Test Pad");
    ASSERT_GE(m_padIndex, 0);
    // The test opens its own handle to set the virtual pad's inputs.
    m_pad = SDL_JoystickOpen(m_padIndex);
    ASSERT_NE(m_pad, nullptr) << SDL_GetError();
    // Waits until the worker has opened the pad, so later input is seen as input and not as the
    // pad's initial state.
    ASSERT_TRUE(TestLog::instance().waitForLine({"is Test Pad with 10 buttons and 2 axes"}, 5000));
  }

  // Sets a sentinel button and waits for its report; everything reported before it is added
  // to `seen`.
  void tick(int button, bool down, Reports& seen)
  {
    // The scan resumes at used on each poll of qWaitFor, so no report is read twice.
    SDL_JoystickSetVirtualButton(m_pad, button, down ? SDL_PRESSED : SDL_RELEASED);
    const Report mark{QStringLiteral("KEY_BUTTON_%1").arg(button), down ? Down : Up};
    int used = 0;
    const bool arrived = QTest::qWaitFor(
      [&] {
        for (; used < m_spy->size(); ++used)
        {
          const QList<QVariant>& args = m_spy->at(used);
          EXPECT_EQ(args.at(0).toString(), "Test Pad");
          const Report report{args.at(1).toString(), args.at(2).value<Input::KeyState>()};
          if (report == mark)
          {
            // Removes everything up to and including the mark, so the next tick starts after it;
            // later reports stay for it.
            m_spy->erase(m_spy->begin(), m_spy->begin() + used + 1);
            return true;
          }
          seen.push_back(report);
        }
        return false;
      },
      5000);
    // On a timeout, seen still holds whatever arrived.
    EXPECT_TRUE(arrived) << "the sentinel was not reported: " << mark;
  }

  // Everything the last step caused. Two sentinel reports from two polls: a poll reports hats
  // after buttons, so only a later poll's sentinel comes after all of the step's reports. In the
  // background the sentinels may only be released, so both are held before it starts.
  Reports settle()
  {
    // Pressing a sentinel in the background would be dropped, so there both sentinels, held by
    // enterBackground, are released instead.
    Reports seen;
    if (m_background)
    {
      tick(backgroundSentinel, false, seen);
      tick(sentinel, false, seen);
    }
    else
    {
      tick(sentinel, true, seen);
      tick(sentinel, false, seen);
    }
    return seen;
  }

  int attachVirtual(const char* name)
  {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 2;
    desc.nbuttons = 10;
    desc.nhats = 1;
    desc.name = name;
    // Answers the new device index, or a negative value on failure.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }

  // Allows one settle() in the background.
  void enterBackground()
  {
    Reports seen;
    // The background sentinel is pressed while still active; ticking the main sentinel down proves
    // its press was reported first, and leaves both held for the background settle.
    SDL_JoystickSetVirtualButton(m_pad, backgroundSentinel, SDL_PRESSED);
    tick(sentinel, true, seen);
    EXPECT_EQ(seen, (Reports{{QStringLiteral("KEY_BUTTON_%1").arg(backgroundSentinel), Down}}));
    // Switched only after both sentinels are held, since presses would be dropped from here on.
    QGuiApplicationPrivate::setApplicationState(Qt::ApplicationInactive);
    m_background = true;
  }
  void leaveBackground()
  {
    QGuiApplicationPrivate::setApplicationState(Qt::ApplicationActive);
    m_background = false;
  }

  std::unique_ptr<SDLInput> m_source;
  std::unique_ptr<QSignalSpy> m_spy;
  int m_padIndex = -1;
  SDL_Joystick* m_pad = nullptr;
  bool m_background = false;
};

TEST_F(SDLInputTest, ButtonsReportDownAndUp)
{
  attachPad();
  SDL_JoystickSetVirtualButton(m_pad, 0, SDL_PRESSED);
  EXPECT_EQ(settle(), (Reports{{"KEY_BUTTON_0", Down}}));
  SDL_JoystickSetVirtualButton(m_pad, 0, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(m_pad, 3, SDL_PRESSED);
  EXPECT_EQ(settle(), (Reports{{"KEY_BUTTON_0", Up}, {"KEY_BUTTON_3", Down}}));
}

// Negative readings press UP and positive ones DOWN; a reading past the threshold presses, and one
// back inside it releases.
TEST_F(SDLInputTest, AxisPressesPastThresholdAndReleasesInside)
{
  struct Row
  {
    const char* name;
    std::vector<Sint16> readings;  // one poll each
    Reports expected;              // over all readings of the row
  };
  // Every row starts and ends with the axis at rest.
  const std::vector<Row> rows = {
    {"press, dead band, release", {-20000, -12000, 12000, 5000}, {{"KEY_AXIS_1_UP", Down}, {"KEY_AXIS_1_UP", Up}}},
    {"dead band presses nothing", {12000, -12000, 0}, {}},
    {"positive is down", {20000, 0}, {{"KEY_AXIS_1_DOWN", Down}, {"KEY_AXIS_1_DOWN", Up}}},
    {"flick over two readings",
     {-20000, 20000, 20001, 0},
     {{"KEY_AXIS_1_UP", Down}, {"KEY_AXIS_1_UP", Up}, {"KEY_AXIS_1_DOWN", Down}, {"KEY_AXIS_1_DOWN", Up}}},
    {"full negative", {-32768, 0}, {{"KEY_AXIS_1_UP", Down}, {"KEY_AXIS_1_UP", Up}}},
  };
  attachPad();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    Reports seen;
    for (Sint16 value : row.readings)
    {
      // One reading per settle, so each is read by its own poll.
      SDL_JoystickSetVirtualAxis(m_pad, 1, value);
      const Reports step = settle();
      seen.insert(seen.end(), step.begin(), step.end());
    }
    EXPECT_EQ(seen, row.expected);
  }
}

// Moving to a new direction presses it without releasing the old one, and centring releases only
// the last direction; the diagonal right-up reports the bare "KEY_HAT_" code.
TEST_F(SDLInputTest, HatsReportDirectionsAndReleaseTheLastOne)
{
  attachPad();
  struct Step
  {
    Uint8 value;
    Reports expected;
  };
  const std::vector<Step> steps = {
    {SDL_HAT_RIGHTUP, {{"KEY_HAT_", Down}}},     {SDL_HAT_CENTERED, {{"KEY_HAT_", Up}}},
    {SDL_HAT_UP, {{"KEY_HAT_UP", Down}}},        {SDL_HAT_RIGHT, {{"KEY_HAT_RIGHT", Down}}},
    {SDL_HAT_CENTERED, {{"KEY_HAT_RIGHT", Up}}}, {SDL_HAT_LEFT, {{"KEY_HAT_LEFT", Down}}},
    {SDL_HAT_CENTERED, {{"KEY_HAT_LEFT", Up}}},  {SDL_HAT_DOWN, {{"KEY_HAT_DOWN", Down}}},
    {SDL_HAT_CENTERED, {{"KEY_HAT_DOWN", Up}}},
  };
  for (size_t i = 0; i < steps.size(); ++i)
  {
    SCOPED_TRACE(i);
    SDL_JoystickSetVirtualHat(m_pad, 0, steps[i].value);
    EXPECT_EQ(settle(), steps[i].expected);
  }
}

// A centring with no direction on record reports KEY_HAT_CENTERED, while after a seen press it
// releases that direction, even when a later press was dropped in the background.
TEST_F(SDLInputTest, CentredHatReportsCentredFirstAndTheLastHatAfterwards)
{
  attachPad();
  enterBackground();
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_UP);  // a press: dropped
  EXPECT_EQ(settle(), Reports{});
  leaveBackground();
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_CENTERED);
  EXPECT_EQ(settle(), (Reports{{"KEY_HAT_CENTERED", Up}}));

  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_UP);
  EXPECT_EQ(settle(), (Reports{{"KEY_HAT_UP", Down}}));
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_CENTERED);
  EXPECT_EQ(settle(), (Reports{{"KEY_HAT_UP", Up}}));
  enterBackground();
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_UP);
  EXPECT_EQ(settle(), Reports{});
  leaveBackground();
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_CENTERED);
  EXPECT_EQ(settle(), (Reports{{"KEY_HAT_UP", Up}}));
}

// Holds a button, an axis and a hat, then in the background releases all three and presses two new
// inputs: only the releases come through, while a second pad's attach and detach are still logged.
TEST_F(SDLInputTest, BackgroundDropsPressesButPassesReleasesAndHotPlug)
{
  attachPad();
  SDL_JoystickSetVirtualButton(m_pad, 1, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(m_pad, 0, -20000);
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_LEFT);
  EXPECT_THAT(settle(), UnorderedElementsAre(Report{"KEY_BUTTON_1", Down}, Report{"KEY_AXIS_0_UP", Down},
                                             Report{"KEY_HAT_LEFT", Down}));

  enterBackground();
  SDL_JoystickSetVirtualButton(m_pad, 1, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(m_pad, 2, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(m_pad, 0, 0);
  SDL_JoystickSetVirtualAxis(m_pad, 1, 20000);
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_CENTERED);
  // Forgetting the log makes the device counts below come from this attach.
  TestLog::instance().forget();
  const int second = attachVirtual("Second Pad");
  EXPECT_THAT(settle(), UnorderedElementsAre(Report{"KEY_BUTTON_1", Up}, Report{"KEY_AXIS_0_UP", Up},
                                             Report{"KEY_HAT_LEFT", Up}));
  EXPECT_TRUE(TestLog::instance().waitForLine({"is Second Pad with 10 buttons and 2 axes"}, 5000));
  EXPECT_TRUE(TestLog::instance().seen("[Input] [SDL] Detected device was added."));
  EXPECT_TRUE(TestLog::instance().seen("Found 2 joysticks"));
  SDL_JoystickDetachVirtual(second);
  EXPECT_TRUE(TestLog::instance().waitForLine({"Found 1 joysticks"}, 5000));
  EXPECT_TRUE(TestLog::instance().seen("Detected device was removed."));
  leaveBackground();
}

TEST_F(SDLInputTest, AttachAndDetachAreLoggedAndDetachReleasesWhatIsHeld)
{
  attachPad();
  EXPECT_TRUE(TestLog::instance().seen("[Input] [SDL] Detected device was added."));
  EXPECT_TRUE(TestLog::instance().seen("Found 1 joysticks"));
  EXPECT_TRUE(TestLog::instance().seen("[Input] [SDL] JoyStick #"));

  SDL_JoystickSetVirtualButton(m_pad, 2, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(m_pad, 1, -20000);
  SDL_JoystickSetVirtualHat(m_pad, 0, SDL_HAT_UP);
  EXPECT_THAT(settle(), UnorderedElementsAre(Report{"KEY_BUTTON_2", Down}, Report{"KEY_AXIS_1_UP", Down},
                                             Report{"KEY_HAT_UP", Down}));

  // Forgetting the log makes the device count below come from this detach.
  TestLog::instance().forget();
  SDL_JoystickDetachVirtual(m_padIndex);
  m_padIndex = -1;
  // The detached pad cannot be settled, so the three releases are awaited directly; the spy is
  // empty before them because the last settle erased everything up to its sentinel.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_spy->size() >= 3; }, 5000));
  Reports seen;
  for (const QList<QVariant>& args : *m_spy)
  {
    EXPECT_EQ(args.at(0).toString(), "Test Pad");
    seen.push_back({args.at(1).toString(), args.at(2).value<Input::KeyState>()});
  }
  EXPECT_THAT(seen,
              UnorderedElementsAre(Report{"KEY_BUTTON_2", Up}, Report{"KEY_AXIS_1_UP", Up}, Report{"KEY_HAT_UP", Up}));
  EXPECT_TRUE(TestLog::instance().waitForLine({"Found 0 joysticks"}, 5000));
  EXPECT_TRUE(TestLog::instance().seen("[Input] [SDL] Detected device was removed."));
}

// Only SetUp runs; the source's start must leave SIGTERM and SIGINT at their default handlers.
TEST_F(SDLInputTest, StartsWithoutPadAndLeavesTerminationSignalsAlone)
{
  for (int signal : {SIGTERM, SIGINT})
  {
    SCOPED_TRACE(signal);
    struct sigaction current = {};
    ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
  }
}

TEST_F(SDLInputTest, DestructionLogsClosingEndsTheLoopAndReleasesSdl)
{
  attachPad();
  // The test's handle is closed first so the source's shutdown is the last user of SDL.
  SDL_JoystickClose(m_pad);
  m_pad = nullptr;
  m_padIndex = -1;  // SDL_Quit takes the virtual pad with it
  TestLog::instance().forget();
  m_source.reset();
  EXPECT_TRUE(TestLog::instance().seen("[Input] [SDL] Closing."));
  // The joystick subsystem is shut down and no device remains after the source is destroyed.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
  EXPECT_EQ(SDL_NumJoysticks(), 0);
}

// A worker never started, asked for instance 42, falls back to a fixed name.
TEST(SDLInputWorkerTest, UnknownInstanceIsNamedAsSuch)
{
  SDLInputWorker worker;
  EXPECT_EQ(worker.joystickName(42), "unknown joystick");
}
}  // namespace
