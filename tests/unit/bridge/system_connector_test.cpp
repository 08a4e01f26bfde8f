/*
 * Tests SystemConnector, the "system" object on the channel, built over fake shell, power, input
 * and display services and a FakeWebClient in place of the link to the web controller. The
 * fixture's make builds the connector, publishes it as "system" and subscribes to its three
 * signals, so pageSignals can name what the page received. Shell signals reach the page only while
 * the web link exists, and set/get carry visibility, power capabilities, the screensaver and the
 * debug overlay. The overlay text is built off the main thread and posted back, so tests either
 * wait for overlayChanged or drain the global thread pool; SlowReport holds a player report
 * mid-write so the overlay can be switched off, or the connector destroyed, while that work is in
 * flight.
 */
#include "bridge/Connectors.h"
#include "bridge/SystemConnector.h"
#include "bridge/WebClientLink.h"
#include "unit/TestLog.h"
#include "unit/bridge/BridgeTestUtil.h"
#include "unit/bridge/FakeServices.h"
#include "unit/bridge/WebChannelClient.h"

#include <gmock/gmock.h>

#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace
{
// The web controller as the connector sees it; every overlay text handed over is kept.
class FakeWebClient : public QObject, public WebClientLink
{
  Q_OBJECT
public:
  // exists() answers this flag; tests set it to false to act as if the web controller were gone.
  bool alive = true;
  // Each setClientReady argument, in call order.
  QList<bool> readyCalls;
  // One pair per setDebugInformation call: the system text first, then the video text.
  QList<QPair<QString, QString>> overlay;
  QWindow* webWindow = nullptr;

  bool exists() const override { return alive; }
  void setClientReady(bool isReady) override { readyCalls << isReady; }
  void setDebugInformation(const QString& system, const QString& video) override
  {
    overlay << qMakePair(system, video);
    // Emitted only after the pair is recorded, so waitForOverlay wakes once the new text is
    // already readable.
    Q_EMIT overlayChanged();
  }
  QWindow* window() const override { return webWindow; }

Q_SIGNALS:
  void overlayChanged();
};

// A player report that holds its writer until the test lets it go.
class SlowReport : public PlayerReport
{
public:
  // Runs on the overlay's worker thread: it marks itself entered, wakes waitUntilEntered, then
  // blocks until release.
  void writeDebugInfo(QDebug& stream) const override
  {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // The predicate covers spurious wakeups, and also a release that arrives before this wait
    // begins.
    changed.wait(lock, [this] { return released; });
    stream << "Video: slow";
  }
  void waitUntilEntered() const
  {
    std::unique_lock lock(mutex);
    // Bounded at 10 s so that a report which never starts cannot hang the test; the result of the
    // wait is ignored.
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
  void release() const
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  // Mutable because writeDebugInfo, waitUntilEntered and release are all const.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable bool entered = false;
  mutable bool released = false;
};

std::string json(const QJsonValue& value)
{
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

QJsonArray args(const QJsonValue& value)
{
  return QJsonArray{value};
}

// Runs the event loop until the fake reports an overlay change, for at most 10 s.
bool waitForOverlay(FakeWebClient& web)
{
  QEventLoop loop;
  QObject::connect(&web, &FakeWebClient::overlayChanged, &loop, &QEventLoop::quit);
  // A timeout exits with 1, so the function returns false after 10 s; an overlay change quits with
  // 0.
  QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
  return loop.exec() == 0;
}

// Lets every overlay task finish and delivers what they posted.
void drainOverlayTasks()
{
  // Waits up to 10 s for the pool's tasks, then delivers on this thread the events they posted,
  // which is where the fake records the overlay text.
  QThreadPool::globalInstance()->waitForDone(10000);
  QCoreApplication::sendPostedEvents();
}

class SystemBridge : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Reading the lines discards anything logged before this test, so later checks see only the
    // test's own lines.
    TestLog::instance().lines();
    services.input = &input;
    services.display = &display;
    make();
  }

  // The page and connector are destroyed before draining, so any task still running finishes after
  // its connector is gone, as in AReportInFlightOutlivesItsConnectorHarmlessly.
  void TearDown() override
  {
    page.reset();
    system.reset();
    drainOverlayTasks();
  }

  // Can be called again after services change; the old page and connector are dropped before the
  // new ones are built.
  void make()
  {
    page.reset();
    system.reset();
    auto link = std::make_unique<FakeWebClient>();
    // The connector takes ownership of the link; web stays valid only while system lives.
    web = link.get();
    web->webWindow = &window;
    system = std::make_unique<SystemConnector>(shell, power, std::move(link), services);
    channel = std::make_unique<QWebChannel>();
    channel->registerObject("system", system.get());
    page = std::make_unique<WebChannelClient>(*channel);
    for (const char* signal : {"onVisibilityChanged", "onVisibilityChangedByUser", "onDeferredReturnValueAvailable"})
      page->connectSignal("system", signal);
  }

  // Each message carries a signal index; its name is found in the published object's "signals"
  // list of [name, index] pairs, and the result reads like "onVisibilityChanged[5]".
  QStringList pageSignals()
  {
    QStringList found;
    for (const QJsonObject& message : page->takeSignals())
    {
      const int index = message.value("signal").toInt();
      QString name;
      for (const QJsonValue& entry : page->objects.value("system").toObject().value("signals").toArray())
        if (entry.toArray().at(1).toInt() == index && name.isEmpty())
          name = entry.toArray().at(0).toString();
      found << name + QJsonDocument(message.value("args").toArray()).toJson(QJsonDocument::Compact);
    }
    return found;
  }

  // The services and the window are declared before the connector, so they outlive it.
  FakeInput input;
  FakeDisplay display;
  BridgeServices services;
  FakeShell shell;
  FakePower power;
  QWindow window;
  FakeWebClient* web = nullptr;
  std::unique_ptr<SystemConnector> system;
  std::unique_ptr<QWebChannel> channel;
  std::unique_ptr<WebChannelClient> page;
};

TEST_F(SystemBridge, DescribesTheMachineAndTheProgram)
{
  const QJsonValue reply = page->invoke("system", "describe");
  EXPECT_EQ(reply["errorCode"].toInt(-1), 0);
  const QJsonObject result = reply["result"].toObject();
  // QJsonObject keeps its keys sorted, so the list is in alphabetical order.
  EXPECT_EQ(result.keys(),
            (QStringList{"applicationVersion", "machineHostName", "platform", "platformVersion", "product"}));
  EXPECT_EQ(result["product"].toString(), "Dorv Taldo for Windows");
  EXPECT_EQ(result["applicationVersion"].toString(), QCoreApplication::applicationVersion());
  EXPECT_EQ(result["platform"].toString(), QSysInfo::productType());
  EXPECT_EQ(result["platformVersion"].toString(), QSysInfo::kernelVersion());
  EXPECT_EQ(result["machineHostName"].toString(), QSysInfo::machineHostName());
  // Not for the page: the description's own slot and the relays.
  for (const char* hidden : {"getDescription", "onWindowVisibilityChanged", "updateDebugInformation"})
    EXPECT_LT(page->methodIndex("system", hidden), 0) << hidden;
}

TEST_F(SystemBridge, RelaysVisibilityAndDeferredValuesWhileTheWebControllerExists)
{
  Q_EMIT shell.visibilityChanged(QWindow::FullScreen);
  EXPECT_TRUE(shell.autoHideCursor);
  Q_EMIT shell.onVisibilityChangedByUser(QWindow::Maximized);
  Q_EMIT shell.onDeferredReturnValueAvailable(7, {{"errorCode", 0}, {"result", "done"}});
  Q_EMIT shell.visibilityChanged(QWindow::Windowed);
  EXPECT_FALSE(shell.autoHideCursor);
  // The numbers are QWindow::Visibility values: FullScreen 5, Maximized 4, Windowed 2.
  EXPECT_EQ(pageSignals(), (QStringList{"onVisibilityChanged[5]", "onVisibilityChangedByUser[4]",
                                        R"(onDeferredReturnValueAvailable[7,{"errorCode":0,"result":"done"}])",
                                        "onVisibilityChanged[2]"}));

  // With the link gone, the cursor is still switched, but no signal reaches the page and ready is
  // not forwarded, although it still answers success.
  web->alive = false;
  Q_EMIT shell.visibilityChanged(QWindow::FullScreen);
  EXPECT_TRUE(shell.autoHideCursor);  // the cursor rule holds without a web controller
  Q_EMIT shell.onVisibilityChangedByUser(QWindow::FullScreen);
  Q_EMIT shell.onDeferredReturnValueAvailable(8, {});
  EXPECT_EQ(pageSignals(), QStringList{});
  EXPECT_EQ(json(page->invoke("system", "ready", args(true))), R"([{"errorCode":0}])");
  EXPECT_TRUE(web->readyCalls.isEmpty());
}

TEST_F(SystemBridge, ReadyReachesTheWebController)
{
  EXPECT_EQ(json(page->invoke("system", "ready", args(true))), R"([{"errorCode":0}])");
  EXPECT_EQ(json(page->invoke("system", "ready", args(false))), R"([{"errorCode":0}])");
  EXPECT_EQ(web->readyCalls, (QList<bool>{true, false}));
}

TEST_F(SystemBridge, SetVisibilityChangesTheWindowAsTheUserAndRefusesOtherValues)
{
  // 5 is FullScreen; the shell records it with the user flag, and the input fake counts one
  // release.
  EXPECT_EQ(json(page->invoke("system", "set", args(QJsonObject{{"visibility", 5}}))),
            R"([{"errorCode":0,"result":{"visibility":{"errorCode":0,"result":null}}}])");
  EXPECT_EQ(shell.changes, (std::vector<FakeShell::Change>{{QWindow::FullScreen, true}}));
  EXPECT_EQ(input.released, 1);
  const QStringList lines = TestLog::instance().lines();
  // Exactly one INFO line names both the visibility and its number.
  EXPECT_EQ(
    lines.filter("[INFO ]").filter("[[SystemConnector] setVisibility] Set visibility to: FullScreen (5)").size(), 1)
    << lines.join('\n').toStdString();
  EXPECT_EQ(json(page->invoke("system", "get", args(QJsonArray{"visibility"}))),
            R"([{"errorCode":0,"result":{"visibility":{"errorCode":0,"result":5}}}])");

  // 8589934597 would wrap to 5 (full screen) and 1e308 to an arbitrary int on the way to one.
  for (const QJsonValue& value :
       {QJsonValue(9), QJsonValue(-1), QJsonValue(6), QJsonValue("abc"), QJsonValue(""), QJsonValue(8589934597.0),
        QJsonValue(4294967296.0), QJsonValue(1e308), QJsonValue(-1e308), QJsonValue(4.5), QJsonValue(true)})
  {
    EXPECT_EQ(json(page->invoke("system", "set", args(QJsonObject{{"visibility", value}}))),
              R"([{"errorCode":0,"result":{"visibility":{"errorCode":2,"result":null}}}])")
      << json(value);
  }
  // None of the refused values changed the window, released input or logged anything.
  EXPECT_EQ(shell.changes.size(), 1u);
  EXPECT_EQ(input.released, 1);
  EXPECT_TRUE(TestLog::instance().lines().filter("Set visibility to").isEmpty());

  // A numeric string is accepted: "3" becomes Minimized.
  EXPECT_EQ(json(page->invoke("system", "set", args(QJsonObject{{"visibility", "3"}}))),
            R"([{"errorCode":0,"result":{"visibility":{"errorCode":0,"result":null}}}])");
  EXPECT_EQ(shell.changes.back(), (FakeShell::Change{QWindow::Minimized, true}));
}

TEST_F(SystemBridge, ToggleFullscreenIsAUserChange)
{
  // From the fake's starting state the toggle enters full screen, and the change is flagged as
  // made by the user.
  EXPECT_EQ(json(page->invoke("system", "toggleFullscreen")), R"([{"errorCode":0}])");
  EXPECT_EQ(shell.changes, (std::vector<FakeShell::Change>{{QWindow::FullScreen, true}}));
}

TEST_F(SystemBridge, CapabilitiesAndPowerActionsComeFromThePowerComponent)
{
  struct Case
  {
    const char* name;
    int capabilities;
    bool actionsSucceed;
    const char* capabilityReply;
    const char* actionReplies;  // exit, powerOff, reboot, suspend
  };
  // Per case: the power mask, whether the fake's actions succeed, the expected capability reply,
  // and the replies for exit, powerOff, reboot and suspend.
  const std::vector<Case> cases = {
    {"everything possible", 7, true,
     R"([{"errorCode":0,"result":{"canPowerOff":{"errorCode":0,"result":true},"canReboot":{"errorCode":0,"result":true},"canSuspend":{"errorCode":0,"result":true}}}])",
     R"([{"errorCode":0},{"errorCode":0},{"errorCode":0},{"errorCode":0}])"},
    {"only sleep, every action refused", PowerService::CAP_SUSPEND, false,
     R"([{"errorCode":0,"result":{"canPowerOff":{"errorCode":0,"result":false},"canReboot":{"errorCode":0,"result":false},"canSuspend":{"errorCode":0,"result":true}}}])",
     R"([{"errorCode":0},{"errorCode":1101},{"errorCode":1101},{"errorCode":1101}])"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    power.capabilityMask = c.capabilities;
    power.actionsSucceed = c.actionsSucceed;
    power.calls.clear();

    EXPECT_EQ(json(page->invoke("system", "get", args(QJsonArray{"canPowerOff", "canReboot", "canSuspend"}))),
              c.capabilityReply);
    QJsonArray actions;
    for (const char* action : {"exit", "powerOff", "reboot", "suspend"})
      actions.append(page->invoke("system", action));
    EXPECT_EQ(QJsonDocument(actions).toJson(QJsonDocument::Compact).toStdString(), c.actionReplies);
    // Every action reaches the power fake, even those that fail.
    EXPECT_EQ(power.calls, (QStringList{"exit", "powerOff", "reboot", "suspend"}));
  }
}

TEST_F(SystemBridge, ScreenSaverAndOverlayAreWriteOnlyAndCapabilitiesReadOnly)
{
  // Write-only names answer 56 on get, which makes the top-level code 1.
  EXPECT_EQ(
    json(page->invoke("system", "get", args(QJsonArray{"sleepEnabled", "debugOverlayEnabled"}))),
    R"([{"errorCode":1,"result":{"debugOverlayEnabled":{"errorCode":56,"result":null},"sleepEnabled":{"errorCode":56,"result":null}}}])");
  // Read-only names answer 55 on set, while the top-level code stays 0.
  EXPECT_EQ(
    json(page->invoke("system", "set", args(QJsonObject{{"canSuspend", false}, {"canReboot", true}}))),
    R"([{"errorCode":0,"result":{"canReboot":{"errorCode":55,"result":null},"canSuspend":{"errorCode":55,"result":null}}}])");

  page->invoke("system", "set", args(QJsonObject{{"sleepEnabled", false}}));
  page->invoke("system", "set", args(QJsonObject{{"sleepEnabled", true}}));
  // sleepEnabled false and true become screensaver off and on, in that order.
  EXPECT_EQ(power.calls, (QStringList{"screensaver:off", "screensaver:on"}));
}

TEST_F(SystemBridge, OverlayShowsBothTextsAndEmptiesWhenSwitchedOff)
{
  page->invoke("system", "set", args(QJsonObject{{"debugOverlayEnabled", true}}));
  // The text arrives asynchronously, so the test waits for the fake's signal before reading it.
  ASSERT_TRUE(waitForOverlay(*web));
  const QString text = web->overlay.last().first;
  EXPECT_TRUE(text.startsWith("Dorv Taldo : \n  Version:  ")) << text.toStdString();
  for (const char* line : {"\nFiles and Directories: \n", "\n  Storage:  ", "\nNetwork Addresses: \n",
                           "\nDisplay: fake \n", "Qt Windowing Info:\n   FS:  QWindow::Windowed \n"})
    EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
  // No player report is set in the services, so the video text is empty.
  EXPECT_EQ(web->overlay.last().second, "");  // no player: no video text

  page->invoke("system", "set", args(QJsonObject{{"debugOverlayEnabled", false}}));
  // Switching off clears both texts right away, without waiting for any task.
  EXPECT_EQ(web->overlay.last(), qMakePair(QString(), QString()));

  // Without a web controller the window section is left out.
  web->alive = false;
  // Called directly because, with the link reporting that it does not exist, there is no window to
  // describe.
  EXPECT_FALSE(system->buildSystemDebugInfo().contains("Qt Windowing Info"));
}

TEST_F(SystemBridge, OverlaySwitchedOffWhileAReportIsInFlightStaysEmpty)
{
  // Set before make, so the connector built next sees this report.
  auto report = std::make_shared<SlowReport>();
  services.playerReport = report;
  make();

  page->invoke("system", "set", args(QJsonObject{{"debugOverlayEnabled", true}}));
  report->waitUntilEntered();
  page->invoke("system", "set", args(QJsonObject{{"debugOverlayEnabled", false}}));
  report->release();
  drainOverlayTasks();
  ASSERT_FALSE(web->overlay.isEmpty());
  EXPECT_EQ(web->overlay.last(), qMakePair(QString(), QString()));
  // The report released after the switch-off added nothing; the single entry is the empty pair.
  EXPECT_EQ(web->overlay.size(), 1);
}

TEST_F(SystemBridge, AReportInFlightOutlivesItsConnectorHarmlessly)
{
  auto report = std::make_shared<SlowReport>();
  services.playerReport = report;
  make();

  page->invoke("system", "set", args(QJsonObject{{"debugOverlayEnabled", true}}));
  report->waitUntilEntered();
  page.reset();
  // The task is still blocked inside the report while the connector is destroyed.
  system.reset();  // the fake web client goes with it
  report->release();
  drainOverlayTasks();
  // The test passes if releasing the task and delivering its events does not crash.
  SUCCEED();
}

TEST(ConnectorsWithShell, PublishTheSystemObjectBesideTheOthers)
{
  FakeDisplay display;
  FakeInput input;
  FakeMediaServer server;
  SimpleConnector player;
  FakeShell shell;
  FakePower power;
  power.capabilityMask = PowerService::CAP_SUSPEND;
  BridgeServices services;
  services.shell = &shell;
  services.power = &power;
  services.display = &display;
  services.input = &input;
  services.mediaServer = &server;
  services.player = &player;
  {
    // Without a link to the web controller there is no system object.
    Connectors connectors(services);
    QWebChannel channel;
    connectors.registerObjects(&channel);
    EXPECT_EQ(WebChannelClient(channel).objects.keys(), (QStringList{"display", "input", "player", "server", "user"}));
  }
  // Given a link, Connectors adds "system", and its capabilities come from the power fake's mask.
  Connectors connectors(services, std::make_unique<FakeWebClient>());
  QWebChannel channel;
  connectors.registerObjects(&channel);
  WebChannelClient page(channel);
  EXPECT_EQ(page.objects.keys(), (QStringList{"display", "input", "player", "server", "system", "user"}));
  EXPECT_EQ(json(page.invoke("system", "get", args(QJsonArray{"canSuspend"}))),
            R"([{"errorCode":0,"result":{"canSuspend":{"errorCode":0,"result":true}}}])");
}

TEST(DebugOverlayText, ShowsOnlyAddressesWorthReaching)
{
  QString text;
  {
    // QDebug writes into text as it is destroyed, so the stream lives in an inner scope that
    // closes before the check.
    QDebug stream(&text);
    stream.noquote();
    writeNetworkAddresses(stream, {QHostAddress("127.0.0.1"), QHostAddress("fe80::1c2:3ff:fe04:506"),
                                   QHostAddress("192.168.1.20"), QHostAddress("::1"), QHostAddress("2001:db8::5")});
  }
  EXPECT_EQ(text, "   192.168.1.20 \n   2001:db8::5 \n");
}
}  // namespace

#include "system_connector_test.moc"
