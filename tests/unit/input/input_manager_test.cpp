/*
 * Drives InputManager with a fake input source and checks the action lists it emits through
 * hostInput: key repeat, long presses, dropped actions, cursor hiding, and reports that arrive
 * before the maps are loaded. The fixture empties the user-data and resource folders and writes
 * one map whose idmatcher "Fake" matches the fake source's name. The manager is built with a timer
 * factory that keeps every ManualTimer it makes, so tests fire the long-press and repeat timers by
 * hand. SetUp waits for the first mappingChanged unless a subclass first clears waitForTheMaps,
 * and TearDown waits for any running load before the manager is destroyed.
 */
#include "input/InputManager.h"
#include "input/InputMapping.h"

#include "input/KeyboardInput.h"

#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"
#include "unit/input/manual_timer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
// Input whose initInput answer is fixed at construction, so addInput can be made to fail; press
// and repeat emit the source's signals at once on the calling thread, always under the name
// "Fake".
class FakeSource final : public Input
{
public:
  explicit FakeSource(bool starts = true) : m_starts(starts) {}
  bool initInput() override { return m_starts; }
  QString inputName() override { return QStringLiteral("Fake"); }
  void press(const QString& keycode, KeyState state) { Q_EMIT receivedInput("Fake", keycode, state); }
  void repeat(const QString& keycode) { Q_EMIT autoRepeatedInput("Fake", keycode); }

private:
  bool m_starts;
};

using Emitted = QList<QStringList>;

// The user-data and installation folders, named before main; emptied for each test.
const EnvironmentFolder userDataFolder("DORV_USERDATA_DIR");
const EnvironmentFolder resourceFolder("DORV_RESOURCE_PATH");

class InputManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    m_userData.reset();
    m_resources.reset();
    QDir().mkpath(m_resources.filePath("inputmaps"));
    QFile map(m_resources.filePath("inputmaps/fake.json"));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    // Each entry covers a case the tests need: D's list holds an empty action and a second "a", E
    // is a long press with no long action, and S is a long press with no short action.
    map.write(R"({
      name: "fake", idmatcher: "Fake",
      mapping: {
        A: "select",
        D: ["a", "", "a", "b"],
        L: {short: "short", long: "long"},
        M: {short: "short2", long: "long2"},
        E: {short: "never"},
        S: {long: "longOnly"},
      }})");
    map.close();

    // The factory runs once for each timer the manager creates and gives it the passed parent; the
    // vector only keeps raw pointers for the accessors below, which index them in the order of
    // creation.
    m_manager = std::make_unique<InputManager>([this](QObject* parent) {
      m_timers.push_back(new ManualTimer(parent));
      return m_timers.back();
    });
    m_manager->setCursorHider([this] { ++m_hides; });
    // Made before initialize so that a mappingChanged emitted by the load it starts is not missed.
    QSignalSpy loaded(&m_manager->mapping(), &InputMapping::mappingChanged);
    m_manager->initialize();
    m_source = std::make_shared<FakeSource>();
    ASSERT_TRUE(m_manager->addInput(m_source));
    // Made after addInput, so the spy holds only what the tests' own reports cause.
    m_spy = std::make_unique<QSignalSpy>(m_manager.get(), &InputService::hostInput);
    if (waitForTheMaps)
    {
      // wait runs the event loop until the first load takes effect; a false return ends SetUp
      // through the assertion.
      ASSERT_TRUE(loaded.wait(30000));
    }
  }
  void TearDown() override
  {
    if (m_manager)
    {
      // A load still running when the manager is reset could outlast the test and read folders
      // that the next test empties.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !m_manager->mapping().isLoading(); }, 30000));
    }
    m_spy.reset();
    m_manager.reset();
  }

  // InputManagerBeforeTheMapsTest sets this to false before calling SetUp, so its reports arrive
  // while no map is in effect.
  bool waitForTheMaps = true;

  ManualTimer& longPressTimer() { return *m_timers.at(0); }  // made first
  ManualTimer& repeatTimer() { return *m_timers.at(1); }

  // The lists emitted since the last call.
  Emitted emitted()
  {
    // Each spy entry is the argument list of one hostInput emission, and its first argument is the
    // action list; clearing the spy makes the next call return only later emissions.
    Emitted lists;
    for (const QList<QVariant>& args : *m_spy)
      lists << args.at(0).toStringList();
    m_spy->clear();
    return lists;
  }

  const EnvironmentFolder& m_userData = userDataFolder;
  const EnvironmentFolder& m_resources = resourceFolder;
  std::vector<ManualTimer*> m_timers;
  std::unique_ptr<InputManager> m_manager;
  std::shared_ptr<FakeSource> m_source;
  std::unique_ptr<QSignalSpy> m_spy;
  int m_hides = 0;
};
}  // namespace

// KeyDown emits "select" once and arms the repeat timer at 650 ms; its first firing emits again
// and sets 60 ms, so three firings give three more emissions; KeyUp stops the timer, and a firing
// after that emits nothing.
TEST_F(InputManagerTest, KeyDownRepeatsAfter650ThenEvery60UntilKeyUp)
{
  m_source->press("A", Input::KeyDown);
  EXPECT_EQ(emitted(), (Emitted{{"select"}}));
  ASSERT_TRUE(repeatTimer().isActive());
  EXPECT_EQ(repeatTimer().interval(), 650);

  repeatTimer().fire();
  EXPECT_EQ(emitted(), (Emitted{{"select"}}));
  EXPECT_EQ(repeatTimer().interval(), 60);
  repeatTimer().fire();
  repeatTimer().fire();
  EXPECT_EQ(emitted(), (Emitted{{"select"}, {"select"}}));

  m_source->press("A", Input::KeyUp);
  EXPECT_FALSE(repeatTimer().isActive());
  repeatTimer().fire();
  EXPECT_EQ(emitted(), Emitted{});

  m_source->press("A", Input::KeyDown);
  EXPECT_EQ(repeatTimer().interval(), 650) << "a new press starts from the first delay again";
}

// A KeyDownStart source repeats on its own: each autoRepeatedInput is mapped and emitted while the
// manager starts no timer, and repeats after KeyUp emit nothing; KeyPressed emits once.
TEST_F(InputManagerTest, SourcesThatRepeatThemselvesOrPressOnceStartNoTimer)
{
  m_source->press("A", Input::KeyDownStart);
  m_source->repeat("A");
  m_source->repeat("A");
  EXPECT_EQ(emitted(), (Emitted{{"select"}, {"select"}, {"select"}}));
  EXPECT_FALSE(repeatTimer().isActive());
  m_source->press("A", Input::KeyUp);
  m_source->repeat("A");
  EXPECT_EQ(emitted(), Emitted{});

  m_source->press("A", Input::KeyPressed);
  EXPECT_EQ(emitted(), (Emitted{{"select"}}));
  EXPECT_FALSE(repeatTimer().isActive());
}

// The list ["a", "", "a", "b"] reaches the host as ["a", "b"]: the empty action is dropped, and so
// is the second "a".
TEST_F(InputManagerTest, EmptyAndRepeatedActionsAreDropped)
{
  m_source->press("D", Input::KeyPressed);
  EXPECT_EQ(emitted(), (Emitted{{"a", "b"}}));
}

// Released before the 500 ms timer fires, L gives its short action; if the timer fires first, L
// gives its long action and the later KeyUp emits nothing. Repeats while the key is held emit
// nothing.
TEST_F(InputManagerTest, LongPressResolvesShortOnEarlyReleaseElseLongOnly)
{
  m_source->press("L", Input::KeyDownStart);
  EXPECT_TRUE(longPressTimer().isActive());
  EXPECT_EQ(longPressTimer().interval(), 500);
  m_source->repeat("L");
  EXPECT_EQ(emitted(), Emitted{}) << "repeats during the hold emit nothing";
  m_source->press("L", Input::KeyUp);
  EXPECT_EQ(emitted(), (Emitted{{"short"}}));
  EXPECT_FALSE(longPressTimer().isActive());

  m_source->press("L", Input::KeyDownStart);
  m_source->repeat("L");
  longPressTimer().fire();
  EXPECT_EQ(emitted(), (Emitted{{"long"}}));
  EXPECT_FALSE(longPressTimer().isActive());
  m_source->press("L", Input::KeyUp);
  EXPECT_EQ(emitted(), Emitted{});
}

// KeyPressed on a long-press key also arms the long-press timer. M pressed while L is pending
// emits its short action at once, and L's pending press still resolves to "long" when the timer
// fires.
TEST_F(InputManagerTest, SecondLongPressWhilePendingGivesItsShortActionAtOnce)
{
  m_source->press("L", Input::KeyPressed);
  m_source->press("M", Input::KeyPressed);
  EXPECT_EQ(emitted(), (Emitted{{"short2"}}));
  longPressTimer().fire();
  EXPECT_EQ(emitted(), (Emitted{{"long"}}));
}

// E has no long action, so no timer starts, and even its short action "never" is not emitted on
// release; the second KeyUp finds nothing pending.
TEST_F(InputManagerTest, LongPressWithoutLongActionAndIdleKeyUpEmitNothing)
{
  m_source->press("E", Input::KeyDownStart);
  EXPECT_FALSE(longPressTimer().isActive());
  m_source->press("E", Input::KeyUp);
  m_source->press("E", Input::KeyUp);
  EXPECT_EQ(emitted(), Emitted{});

  m_source->press("S", Input::KeyDownStart);
  m_source->press("S", Input::KeyUp);
  EXPECT_EQ(emitted(), Emitted{}) << "an empty short action on release";
}

// The single "select" comes from A's own press. After Z is pressed, the repeat firing emits
// nothing, yet the timer stays active until Z's KeyUp stops it.
TEST_F(InputManagerTest, UnmappedKeySilencesARepeatWithoutStoppingIt)
{
  m_source->press("A", Input::KeyDown);
  m_source->press("Z", Input::KeyDown);
  repeatTimer().fire();
  EXPECT_EQ(emitted(), (Emitted{{"select"}}));
  EXPECT_TRUE(repeatTimer().isActive());
  m_source->press("Z", Input::KeyUp);
  EXPECT_FALSE(repeatTimer().isActive());
}

// A source whose initInput fails is refused and logged; one emission afterwards runs the cursor
// hider once for each started source.
TEST_F(InputManagerTest, EachStartedSourceHidesTheCursorOncePerEmission)
{
  EXPECT_FALSE(m_manager->addInput(std::make_shared<FakeSource>(false)));
  EXPECT_TRUE(TestLog::instance().seen("Failed to init input"));
  m_source->press("A", Input::KeyPressed);
  EXPECT_EQ(m_hides, 5) << "the keyboard, the media keys, the gamepads, the CEC remote and the fake source";

  // The keyboard's report reaches the manager like any source's; emitted() also returns the fake
  // source's press from above, since the spy was not read in between.
  KeyboardInput::instance()->report("A", Input::KeyPressed);
  EXPECT_EQ(emitted(), (Emitted{{"select"}})) << "the keyboard's report matches no map here";
}

// Fixture variant whose SetUp returns as soon as the source is added, before the first load has
// taken effect.
class InputManagerBeforeTheMapsTest : public InputManagerTest
{
protected:
  void SetUp() override
  {
    waitForTheMaps = false;
    InputManagerTest::SetUp();
  }
};

// Reports made before the maps are loaded are held and handled in order once the load takes
// effect: A's press gives "select", its repeat is dropped, D gives its list, and only then does
// L's press arm the long-press timer.
TEST_F(InputManagerBeforeTheMapsTest, ReportsWaitForTheFirstLoadAndAreHandledInOrder)
{
  ASSERT_FALSE(m_manager->mapping().isLoaded()) << "the load has not taken effect before the event loop runs";
  m_source->press("A", Input::KeyDownStart);
  m_source->repeat("A");
  m_source->press("A", Input::KeyUp);
  m_source->press("D", Input::KeyPressed);
  m_source->press("L", Input::KeyDownStart);
  EXPECT_EQ(emitted(), Emitted{});
  EXPECT_FALSE(longPressTimer().isActive());

  QSignalSpy loaded(&m_manager->mapping(), &InputMapping::mappingChanged);
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_EQ(emitted(), (Emitted{{"select"}, {"a", "b"}})) << "a repeat before the maps has nothing to repeat";
  EXPECT_TRUE(longPressTimer().isActive());

  // No more than a bounded number wait.
  InputManager waiting;
  // A second manager with default timers and no initialize: ten reports more than
  // maxWaitingReports arrive before its load, and only maxWaitingReports of them are handled once
  // it takes effect.
  auto source = std::make_shared<FakeSource>();
  ASSERT_TRUE(waiting.addInput(source));
  QSignalSpy emittedLater(&waiting, &InputService::hostInput);
  QSignalSpy loadedLater(&waiting.mapping(), &InputMapping::mappingChanged);
  waiting.mapping().loadMappings();
  for (int i = 0; i < InputManager::maxWaitingReports + 10; ++i)
    source->press("A", Input::KeyPressed);
  ASSERT_TRUE(loadedLater.wait(30000));
  EXPECT_EQ(emittedLater.count(), InputManager::maxWaitingReports);
}
