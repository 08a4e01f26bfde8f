/*
 * Drives DisplayComponent against a ScriptedDisplayManager that it owns, while the fixture keeps a
 * raw pointer to script modes, switch results and held promises. Each request returns a promise
 * that run() awaits through a coroutine, spinning the event loop until it settles. The tests
 * follow the stored switch-back pair (screen and earlier mode) through switches, failures,
 * overlapping requests and restores. They also check lookups of mode and rate, the thread the
 * cursor hook runs on, how a burst of screen changes is merged, and QML access to the singleton.
 */
#include "display/DisplayComponent.h"

#include "ScriptedDisplayManager.h"
#include "fixtures/PromiseOutcome.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

DORV_GUARD_ERROR_LINES();

namespace
{

// Matches the first scripted mode and is the starting mode; restores are compared by value against
// it.
const DisplayManager::ModePtr k60 = makeMode(1920, 1080, 60);

class DisplayComponentTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    auto scripted = std::make_unique<ScriptedDisplayManager>();
    // The pointer stays valid only while component owns the manager, from the move below until
    // teardown.
    manager = scripted.get();
    manager->modes = {makeMode(1920, 1080, 60), makeMode(1920, 1080, 24), makeMode(1920, 1080, 24, true),
                      makeMode(1920, 1080, 50), makeMode(1920, 1080, 59.94006f)};
    manager->current = k60;
    component = std::make_unique<DisplayComponent>(std::move(scripted));
    // The window's centre, 739x459, lies inside the manager's 1920x1080 area, so getDisplayAt
    // finds the one display.
    window.setGeometry(100, 100, 1280, 720);
    component->setApplicationWindow(&window);
    // Reading the lines drains what setup logged, so later checks see only the test's own output.
    TestLog::instance().lines();
  }

  std::optional<bool> run(std::shared_ptr<Promise<bool>> promise)
  {
    // Outcomes are kept in the fixture so that a coroutine still pending after a timed-out wait
    // never writes into freed memory.
    outcomes.push_back(std::make_unique<Outcome>());
    observe(std::move(promise), outcomes.back().get());
    EXPECT_TRUE(outcomes.back()->waitFor());
    // nullopt means the promise was rejected or did not settle in time.
    return outcomes.back()->value;
  }
  // Requests 1920x1080 at the given rate; hdr left unset lets the component keep the current HDR
  // state.
  std::optional<bool> switchFor(float rate, std::optional<bool> hdr = std::nullopt)
  {
    return run(component->switchToBestVideoMode(rate, 1920, 1080, hdr, 0));
  }

  QString debugText()
  {
    QString text;
    {
      QDebug stream(&text);
      component->writeDebugInfo(stream);
    }
    return text;
  }

  QWindow window;
  ScriptedDisplayManager* manager = nullptr;
  std::unique_ptr<DisplayComponent> component;
  std::vector<std::unique_ptr<Outcome>> outcomes;
};

TEST_F(DisplayComponentTest, TwoItemsThenTheRestoreGoesBackToTheModeBeforeTheFirst)
{
  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  // No 25 Hz mode is scripted, so this lands on the 50 Hz mode. The pair still holds the 60 Hz
  // mode from before the first switch.
  EXPECT_EQ(switchFor(25), std::optional<bool>(true));
  EXPECT_EQ(manager->current->refreshRate, 50);
  EXPECT_TRUE(debugText().contains(QStringLiteral("  Switch back to mode:  1920x 1080px32bpp@60.000Hz")));

  EXPECT_EQ(run(component->restorePreviousVideoMode(0)), std::optional<bool>(true));
  const auto switches = manager->switchesMade();
  ASSERT_EQ(switches.size(), 3u);
  EXPECT_FALSE(switches[1].back);
  EXPECT_TRUE(switches[2].back);
  EXPECT_TRUE(*switches[2].mode == *k60);
  EXPECT_FALSE(debugText().contains(QStringLiteral("Switch back")));
  EXPECT_TRUE(TestLog::instance().contains(
    QStringLiteral("[DisplayComponent] Restoring VideoMode to  1920x 1080px32bpp@60.000Hz on display Name: TV")));

  // Nothing stored now: false at once, silently.
  TestLog::instance().lines();
  // With the pair cleared, a restore resolves false with no switch and no log line.
  EXPECT_EQ(run(component->restorePreviousVideoMode(0)), std::optional<bool>(false));
  EXPECT_TRUE(TestLog::instance().lines().filter(QStringLiteral("[DisplayComponent]")).isEmpty());
  EXPECT_EQ(manager->switchesMade().size(), 3u);
}

TEST_F(DisplayComponentTest, TheRequestDecidesWhetherHdrMayChange)
{
  // With no HDR request the non-HDR 24 Hz mode wins; asking for HDR picks the HDR 24 Hz mode.
  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  EXPECT_FALSE(manager->current->hdr);
  EXPECT_EQ(switchFor(24, true), std::optional<bool>(true));
  EXPECT_TRUE(manager->current->hdr);
}

TEST_F(DisplayComponentTest, NothingBetterKeepsThePairAndTheRestoreThenOnlyClearsIt)
{
  // 60 Hz is already the best match, so nothing switches and the result is false, yet the pair is
  // stored. A later restore then only clears it.
  EXPECT_EQ(switchFor(60), std::optional<bool>(false));
  EXPECT_TRUE(
    TestLog::instance().contains(QStringLiteral("No better video mode than the currently active one found.")));
  EXPECT_TRUE(debugText().contains(QStringLiteral("Switch back on screen: Name: TV")));
  EXPECT_EQ(run(component->restorePreviousVideoMode(0)), std::optional<bool>(false));
  EXPECT_FALSE(debugText().contains(QStringLiteral("Switch back")));
  EXPECT_TRUE(manager->switchesMade().empty());
}

TEST_F(DisplayComponentTest, AFailedSwitchOrARejectedRestoreKeepsThePair)
{
  manager->switchResult = false;
  // A switch the manager reports as failed still leaves the pair, so a restore can undo any
  // partial change.
  EXPECT_EQ(switchFor(24), std::optional<bool>(false));
  EXPECT_TRUE(TestLog::instance().contains(QStringLiteral("[DisplayComponent] Mode switching failed.")));
  EXPECT_TRUE(debugText().contains(QStringLiteral("Switch back to mode")));

  manager->switchResult = true;
  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  manager->holdSwitches = true;
  Outcome restore;
  observe(component->restorePreviousVideoMode(0), &restore);
  // holdSwitches was set after the switch, so the only held promise is the restore's.
  ASSERT_EQ(manager->held.size(), 1u);
  manager->held[0]->reject(std::make_exception_ptr(std::runtime_error("kick failed")));
  ASSERT_TRUE(restore.waitFor());
  // The rejection reaches the awaiting coroutine as an exception, and the pair survives for
  // another try.
  EXPECT_EQ(restore.error, "kick failed");
  EXPECT_TRUE(debugText().contains(QStringLiteral("Switch back to mode:  1920x 1080px32bpp@60.000Hz")));
}

TEST_F(DisplayComponentTest, ARestoreOverlappedByANewerSwitchKeepsThePair)
{
  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  manager->holdSwitches = true;
  Outcome restore;
  observe(component->restorePreviousVideoMode(0), &restore);
  Outcome next;
  // The restore and a newer switch are both pending at once. setCurrent before each resolve stands
  // in for the mode a real manager would then report.
  observe(component->switchToBestVideoMode(50, 1920, 1080, std::nullopt, 0), &next);
  ASSERT_EQ(manager->held.size(), 2u);
  manager->setCurrent(k60);
  manager->held[0]->resolve(true);
  manager->setCurrent(makeMode(1920, 1080, 50));
  manager->held[1]->resolve(true);
  ASSERT_TRUE(restore.waitFor() && next.waitFor());
  // Because the newer switch overlapped the restore, the pair still points at 60 Hz rather than
  // being cleared.
  EXPECT_TRUE(debugText().contains(QStringLiteral("Switch back to mode:  1920x 1080px32bpp@60.000Hz")));

  // The next restore still goes back to 60 Hz, and clears.
  manager->holdSwitches = false;
  EXPECT_EQ(run(component->restorePreviousVideoMode(0)), std::optional<bool>(true));
  EXPECT_TRUE(*manager->switchesMade().back().mode == *k60);
  EXPECT_FALSE(debugText().contains(QStringLiteral("Switch back")));
}

TEST_F(DisplayComponentTest, NoDisplayOrNoCurrentModeSwitchesNothingAndStoresNothing)
{
  // Covers three early exits: no current mode, a window outside every display (5000,5000 is
  // outside the area), and no window at all.
  manager->current = nullptr;
  EXPECT_EQ(switchFor(24), std::optional<bool>(false));
  EXPECT_TRUE(
    TestLog::instance().contains(QStringLiteral("Not switching rate - current mode of display Name: TV unknown.")));
  EXPECT_FALSE(debugText().contains(QStringLiteral("Switch back")));

  manager->current = k60;
  window.setPosition(5000, 5000);
  EXPECT_EQ(switchFor(24), std::optional<bool>(false));
  EXPECT_TRUE(
    TestLog::instance().contains(QStringLiteral("[DisplayComponent] Not switching rate - current display not found.")));
  component->setApplicationWindow(nullptr);
  window.setPosition(0, 0);
  EXPECT_EQ(switchFor(24), std::optional<bool>(false));
  EXPECT_TRUE(manager->switchesMade().empty());
  EXPECT_FALSE(debugText().contains(QStringLiteral("Switch back")));
}

TEST_F(DisplayComponentTest, ModeMapRateAndDebugText)
{
  const QVariantMap expected{
    {QStringLiteral("refreshRate"), 60.0}, {QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080}};
  EXPECT_EQ(component->currentModeInfo(), expected);
  EXPECT_EQ(component->currentRefreshRate(), 60.0);
  const QStringList lines = TestLog::instance().lines();
  // Each of currentModeInfo and currentRefreshRate looks the display up on its own, hence two log
  // lines of each kind.
  EXPECT_EQ(lines.filter(QStringLiteral("Looking for a display at: 100x100 (1280x720) (center: 739x459)")).size(), 2);
  EXPECT_EQ(lines.filter(QStringLiteral("Display: Name: TV")).size(), 2);

  EXPECT_EQ(debugText(),
            QStringLiteral("Display:\n  Current screen: Name: TV\n  Current mode:  1920x 1080px32bpp@60.000Hz\n"
                           "\n"));
  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  EXPECT_TRUE(debugText().endsWith(QStringLiteral("  Switch back on screen: Name: TV\n"
                                                  "  Switch back to mode:  1920x 1080px32bpp@60.000Hz\n\n")));

  manager->current = makeMode(1920, 1080, 59.94006f);
  // The rate is the float from the mode widened to double, so it is compared against
  // double(59.94006f) and not 59.94006.
  EXPECT_EQ(component->currentRefreshRate(), double(59.94006f));
  component->setApplicationWindow(nullptr);
  EXPECT_TRUE(component->currentModeInfo().isEmpty());
  EXPECT_EQ(component->currentRefreshRate(), 0.0);
  EXPECT_TRUE(
    debugText().startsWith(QStringLiteral("Display:\n  Current screen: (not found)\n  Current mode: (not found)\n")));
}

TEST_F(DisplayComponentTest, TheCursorHookRunsOnTheGuiThreadBeforeTheChange)
{
  std::vector<std::string> order;
  std::vector<QThread*> hookThreads;
  // The hook records its thread and its place in order, relative to the window-system events a
  // switch causes.
  component->setCursorGraceHook([&] {
    hookThreads.push_back(QThread::currentThread());
    order.push_back("hook");
  });
  QObject gui;
  // What a real switch causes: window-system events that reach the GUI thread afterwards.
  manager->onSwitch = [&] {
    // The queued call stands in for the mouse move a real mode change posts to the GUI thread; the
    // hook must run before it.
    QMetaObject::invokeMethod(
      &gui, [&] { order.push_back("mouse move"); }, Qt::QueuedConnection);
  };

  EXPECT_EQ(switchFor(24), std::optional<bool>(true));
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "mouse move"}));

  order.clear();
  // Going back to 60 Hz makes the 50 Hz request below a real change, so the hook fires again.
  manager->setCurrent(k60);
  QThread engine;
  QObject onEngine;
  onEngine.moveToThread(&engine);
  engine.start();
  Outcome outcome;
  // The switch is started from another thread. setMode runs there, while the hook must still run
  // on the test's GUI thread.
  QMetaObject::invokeMethod(
    &onEngine, [&] { observe(component->switchToBestVideoMode(50, 1920, 1080, std::nullopt, 0), &outcome); });
  ASSERT_TRUE(outcome.waitFor());
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "mouse move"}));
  EXPECT_EQ(manager->switchesMade().back().thread, &engine);
  EXPECT_EQ(hookThreads, (std::vector<QThread*>{QThread::currentThread(), QThread::currentThread()}));
  engine.quit();
  engine.wait();
}

// A display plugged in beside the offscreen platform's own screen.
class AddedScreen : public QPlatformScreen
{
public:
  QRect geometry() const override { return m_geometry; }
  int depth() const override { return 32; }
  QImage::Format format() const override { return QImage::Format_RGB32; }
  QString name() const override { return QStringLiteral("TV-2"); }
  qreal refreshRate() const override { return 50.0; }
  // Public and mutable so the test can change the geometry before reporting a change.
  QRect m_geometry{1920, 0, 1280, 720};
};

TEST_F(DisplayComponentTest, ABurstOfMonitorChangesReinitialisesOnce)
{
  QSignalSpy rates(component.get(), &DisplayService::refreshRateChanged);
  auto* screen = new AddedScreen;
  QWindowSystemInterface::handleScreenAdded(screen);
  // The screen just added is last in the application's list.
  QScreen* added = QGuiApplication::screens().last();
  screen->m_geometry = QRect(1920, 0, 1920, 1080);
  QWindowSystemInterface::handleScreenGeometryChange(added, screen->m_geometry, screen->m_geometry);
  QWindowSystemInterface::flushWindowSystemEvents();
  screen->m_geometry = QRect(1920, 0, 3840, 2160);
  QWindowSystemInterface::handleScreenGeometryChange(added, screen->m_geometry, screen->m_geometry);
  QWindowSystemInterface::flushWindowSystemEvents();

  // Three change notices within the burst must yield one reinitialisation: one refreshRateChanged,
  // carrying the current 60 Hz, and one display scan.
  ASSERT_TRUE(rates.wait(5000));
  EXPECT_EQ(rates.count(), 1);
  EXPECT_EQ(rates.first().first().toDouble(), 60.0);
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter(QStringLiteral("[DisplayComponent] Monitor change detected.")).size(), 3);
  EXPECT_EQ(lines.filter(QStringLiteral("[DisplayManager] Found 1 Display(s).")).size(), 1);

  QWindowSystemInterface::handleScreenRemoved(screen);
  EXPECT_TRUE(TestLog::instance().contains(QStringLiteral("Monitor change detected.")));
}

TEST_F(DisplayComponentTest, QmlSeesTheSingletonAndNeverOwnsIt)
{
  // The existing component is exposed to QML as a singleton, and the engine must not take it over.
  DisplayComponent::registerQmlSingleton(component.get());
  {
    QQmlEngine engine;
    QQmlComponent qml(&engine);
    qml.setData("import QtQml 2.15\nimport Dorv 1.0\nQtObject { property var display: DisplayComponent }", QUrl());
    std::unique_ptr<QObject> object(qml.create());
    ASSERT_TRUE(object) << qml.errorString().toStdString();
    EXPECT_EQ(object->property("display").value<QObject*>(), component.get());
  }
  // The QPointer is still set after the engine is destroyed, so the engine did not delete the
  // component.
  QPointer<DisplayComponent> alive(component.get());
  EXPECT_TRUE(alive);
}

}  // namespace
