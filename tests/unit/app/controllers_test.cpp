/*
 * Tests the Controllers registry, which loads each window's QML controller on first request and
 * hands back the same shared instance afterwards. The registry unloads a controller when its
 * window closes or the application quits. Further cases cover the web controller's mouse filter,
 * its page navigation and the strings it reports. The fixture registers the view types, provides a
 * client folder with an index page and clears the test log, so each test checks only its own log
 * lines.
 */
#include "views_fixture.h"

#include "app/PlayerCoverController.h"
#include "core/RuntimeException.h"

#include <QMouseEvent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>

using namespace views_test;

namespace
{

class ControllersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    registerViewTypes();
    // The web controller loads this page as its installed client; the settings test navigates
    // relative to it.
    m_client.addPage("index.html", "<html><head><title>client</title></head></html>");
    TestLog::instance().forget();
  }

  WebClientFolder m_client;
};

}  // namespace

TEST_F(ControllersTest, AControllerAskedForWhileItLoadsIsTheOneBeingLoaded)
{
  Controllers controllers;
  controllers.playerCoverController();  // the host asks for the cover first
  // Asked again while the web window is being built, as the bridge's system object does while
  // the web controller loads.
  std::shared_ptr<WebController> askedDuringLoad;
  bool asked = false;
  // The hook runs while the web window is being built and asks for the web controller again,
  // re-entering the registry mid-load. The flag keeps the re-entry to one.
  whenAppIsFirstUsed = [&] {
    if (asked)
      return;
    asked = true;
    askedDuringLoad = controllers.webController();
  };
  auto web = controllers.webController();
  // Cleared so later loads in this process do not re-enter.
  whenAppIsFirstUsed = nullptr;
  ASSERT_TRUE(askedDuringLoad);
  EXPECT_EQ(askedDuringLoad, web);
  EXPECT_EQ(controllers.webController(), web);
  // One load line shows the nested request did not start a second load.
  EXPECT_TRUE(TestLog::instance().seen("Loading qrc:/views/WebWindow.qml."));
  TestLog::instance().forget();
  // The cover was loaded before the log was cleared, so repeated requests must log no new load.
  EXPECT_EQ(controllers.playerCoverController(), controllers.playerCoverController());
  EXPECT_FALSE(TestLog::instance().seen("Loading qrc:/views/"));
}

TEST_F(ControllersTest, LoadingAControllerTwiceThrows)
{
  Controllers controllers;
  auto web = controllers.webController();
  try
  {
    // A controller can be created once. A repeat load with the same engine throws, naming the QML
    // file.
    web->load(controllers.engine());
    FAIL() << "a second load went through";
  }
  catch (const RuntimeException& error)
  {
    EXPECT_EQ(error.message, "Controller for `qrc:/views/WebWindow.qml` has already been created.");
  }
}

TEST_F(ControllersTest, ClosingTheWebWindowUnloadsAndReleasesTheWebController)
{
  Controllers controllers;
  auto cover = controllers.playerCoverController();
  std::weak_ptr<WebController> web = controllers.webController();
  QSignalSpy unloaded(&controllers, &Controllers::unloaded);
  QSignalSpy destroyed(&controllers, &Controllers::destroyed);
  QPointer<QQuickWindow> window = web.lock()->window();
  ASSERT_TRUE(window);
  window->show();
  // The window is shown first so that close() takes the path of a real window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));

  window->close();
  EXPECT_EQ(unloaded.count(), 1);
  EXPECT_EQ(destroyed.count(), 1);
  EXPECT_TRUE(web.expired());
  EXPECT_TRUE(TestLog::instance().seen("Unloading qrc:/views/WebWindow.qml."));
  EXPECT_TRUE(TestLog::instance().seen("Unloading QML engine."));
  // The window is deleted through deleteLater, so it is gone only after deferred deletes are
  // delivered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);

  // The cover stays until the registry goes; a new web controller can be had.
  EXPECT_EQ(controllers.playerCoverController(), cover);
  EXPECT_TRUE(controllers.webController());
}

TEST_F(ControllersTest, QuittingApplicationClosesTheControllers)
{
  Controllers controllers;
  auto cover = controllers.playerCoverController();
  std::weak_ptr<WebController> web = controllers.webController();
  QSignalSpy coverClosed(cover.get(), &Controller::closed);
  // The aboutToQuit signal is invoked directly, so the controllers close without the event loop
  // ending.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
  EXPECT_EQ(coverClosed.count(), 1);
  EXPECT_TRUE(web.expired());
  EXPECT_TRUE(TestLog::instance().seen("Unloading qrc:/views/WebWindow.qml."));
  EXPECT_TRUE(TestLog::instance().seen("Unloading qrc:/views/PlayerCoverWindow.qml."));
}

TEST_F(ControllersTest, TheEngineAskingToQuitEndsTheEventLoopWithZero)
{
  Controllers controllers;
  controllers.playerCoverController();
  QTimer::singleShot(0, controllers.engine(), [&controllers] { Q_EMIT controllers.engine()->quit(); });
  // A guard: if the engine's quit never ends the loop, exec returns 99 instead of hanging.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(TestLog::instance().seen("[Controllers] QML engine has annouced it wants to quit."));
}

TEST_F(ControllersTest, ModifierClicksNeverReachThePage)
{
  Controllers controllers;
  auto web = controllers.webController();
  QQuickWindow* window = web->window();
  ASSERT_TRUE(window);

  struct Case
  {
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    bool swallowed;
  };
  const Case cases[] = {
    {QEvent::MouseButtonPress, Qt::LeftButton, Qt::ControlModifier, true},
    {QEvent::MouseButtonPress, Qt::LeftButton, Qt::AltModifier, true},
    {QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MetaModifier, true},
    {QEvent::MouseButtonPress, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, true},
    {QEvent::MouseButtonPress, Qt::LeftButton, Qt::ShiftModifier, false},
    {QEvent::MouseButtonPress, Qt::LeftButton, Qt::NoModifier, false},
    {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::ControlModifier, false},
    // The view's own functions handle the history buttons; the press stops here.
    {QEvent::MouseButtonPress, Qt::BackButton, Qt::NoModifier, true},
    {QEvent::MouseButtonPress, Qt::ForwardButton, Qt::NoModifier, true},
  };
  for (const Case& c : cases)
  {
    // Each event goes straight to the filter; a true result means the page never sees it. Control,
    // Alt or Meta presses and the back and forward buttons are swallowed. Shift alone and releases
    // pass.
    QMouseEvent event(c.type, QPointF(10, 10), c.button, c.button, c.modifiers);
    EXPECT_EQ(web->eventFilter(window, &event), c.swallowed) << int(c.type) << " " << c.button << " " << c.modifiers;
  }
}

TEST_F(ControllersTest, SettingsAndAboutOpenTheClientsSettingsPage)
{
  Controllers controllers;
  auto web = controllers.webController();
  QObject* view = webView(*web);
  ASSERT_TRUE(view);
  const QUrl index = QUrl::fromLocalFile(m_client.pagePath("index.html"));
  // The settings and about actions both land on the client's settings fragment. The view is reset
  // to about:blank before each, so the check sees a fresh navigation.
  for (auto open : {&WebController::openSettings, &WebController::openAbout})
  {
    view->setProperty("url", QUrl("about:blank"));
    (web.get()->*open)();
    QUrl expected = index;
    expected.setFragment("!/settings/web/general");
    EXPECT_EQ(view->property("url").toUrl(), expected);
  }
  // The launch log line carries the fully encoded index URL.
  EXPECT_TRUE(TestLog::instance().seen("Launching: " + index.toString(QUrl::FullyEncoded)));
}

TEST_F(ControllersTest, UserAgentNamesTheProgramItsVersionAndTheSystem)
{
  // The version is process-wide application state, and the user agent reads it back verbatim.
  QCoreApplication::setApplicationVersion("1.2.3.4-abcdef01");
  WebController controller;
  EXPECT_EQ(controller.getUserAgent(), "Dorv Taldo; 1.2.3.4-abcdef01; " + QSysInfo::prettyProductName());
  EXPECT_EQ(controller.getLogoResource(), QString());
  // With no logo resource the controller reports an empty string and a black background.
  EXPECT_EQ(controller.getBackgroundColor(), "#000000");
}
