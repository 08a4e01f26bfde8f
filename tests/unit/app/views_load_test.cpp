/*
 * Loads the program's QML views through Controllers, using the fixture's offscreen web engine and
 * registered types. Both windows must build without view warnings. The web view must load the
 * installed client's index page, even from a path with URL delimiters, or show a message when no
 * client is installed. Further cases cover the debug overlay's visibility, the cover's fades and
 * click signal, and the video placement helper's rectangles. Views built only on first use are
 * compiled up front.
 */
#include "views_fixture.h"

#include "app/PlayerCoverController.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>

using namespace views_test;

namespace
{

class ViewsLoad : public ::testing::Test
{
protected:
  void SetUp() override
  {
    registerViewTypes();
    // Drops earlier log lines so viewWarnings sees only this test's.
    TestLog::instance().forget();
  }
};

// Returns the object the root's QML context exposes under that id, or nullptr when the root has no
// context.
QObject* child(QObject* root, const char* id)
{
  QQmlContext* context = qmlContext(root);
  return context ? context->contextProperty(id).value<QObject*>() : nullptr;
}

// An engine of the test's own for the parts of the views that load inside the windows.
std::unique_ptr<QObject> createFrom(QQmlEngine& engine, const QByteArray& qml)
{
  QQmlComponent component(&engine);
  component.setData(qml, QUrl("qrc:/test/Scene.qml"));
  // The caller owns the object; on failure it is null and the component's errors go into the
  // failure message.
  std::unique_ptr<QObject> object(component.create());
  EXPECT_TRUE(object) << qPrintable(component.errorString());
  return object;
}

}  // namespace

TEST_F(ViewsLoad, BothWindowsLoadWithoutWarningsAndTheWebViewLoadsTheInstalledClient)
{
  WebClientFolder client;
  // The page writes to the console, so the later warning check also covers messages relayed from
  // the page.
  client.addPage("index.html", "<html><body><script>console.log('client up')</script></body></html>");

  Controllers controllers;
  auto cover = controllers.playerCoverController();
  auto web = controllers.webController();
  ASSERT_TRUE(cover->window());
  ASSERT_TRUE(web->window());
  EXPECT_EQ(cover->window()->objectName(), "playerCover");
  EXPECT_EQ(web->window()->objectName(), "mainWindow");
  EXPECT_EQ(web->window()->color(), QColor("#000000"));
  EXPECT_TRUE(web->webChannel());

  QObject* view = webView(*web);
  ASSERT_TRUE(view);
  // Waits until the load has both finished and reached 100 percent, so the URL checked next is the
  // final one.
  ASSERT_TRUE(
    waitFor([view] { return !view->property("loading").toBool() && view->property("loadProgress").toInt() == 100; }));
  EXPECT_EQ(view->property("url").toUrl(), QUrl::fromLocalFile(client.pagePath("index.html")));
  // With a client installed, the missing-client message stays hidden.
  EXPECT_FALSE(child(web->root(), "m_noWebClientMessage")->property("visible").toBool());
  EXPECT_EQ(viewWarnings(), "");
}

TEST_F(ViewsLoad, AClientInstalledUnderAPathWithUrlDelimitersStillLoads)
{
  WebClientFolder client;
  // Confirms the page really lies under the installation folder whose name holds '#', '?' and
  // '%20'.
  ASSERT_TRUE(client.pagePath("index.html").contains("a#b?c=1%20d/web-client/"));
  client.addPage("index.html", "<html><head><title>client</title></head><body></body></html>");

  Controllers controllers;
  auto web = controllers.webController();
  QObject* view = webView(*web);
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitFor([view] { return view->property("title").toString() == "client"; }));
  // Converting the loaded URL back must give the exact path, so none of those characters was read
  // as a fragment, query or escape.
  EXPECT_EQ(view->property("url").toUrl().toLocalFile(), client.pagePath("index.html"));
}

TEST_F(ViewsLoad, WithoutAWebClientTheWindowSaysSoAndLoadsNothing)
{
  Controllers controllers;
  auto web = controllers.webController();
  QObject* view = webView(*web);
  ASSERT_TRUE(view);
  // Without a client, no URL is set at all.
  EXPECT_TRUE(view->property("url").toUrl().isEmpty());
  QObject* message = child(web->root(), "m_noWebClientMessage");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->property("visible").toBool());
  EXPECT_TRUE(message->property("text").toString().contains("not installed"));
}

TEST_F(ViewsLoad, DebugOverlayShowsWhileEitherTextIsSet)
{
  WebClientFolder client;
  client.addPage("index.html", "<html></html>");
  Controllers controllers;
  auto web = controllers.webController();
  QObject* overlay = child(web->root(), "m_debugOverlay");
  QObject* left = child(web->root(), "m_debugOverlayLeft");
  QObject* right = child(web->root(), "m_debugOverlayRight");
  ASSERT_TRUE(overlay && left && right);

  struct Case
  {
    const char* system;
    const char* video;
    bool visible;
  };
  // System text only, neither text, video text only: the overlay shows while either is non-empty.
  const Case cases[] = {{"System:\n  a", "", true}, {"", "", false}, {"", "Video:\n  b", true}};
  for (const Case& c : cases)
  {
    web->setDebugInformation(c.system, c.video);
    EXPECT_EQ(overlay->property("visible").toBool(), c.visible) << c.system << c.video;
    EXPECT_EQ(right->property("text").toString(), c.video);
    const QString leftText = left->property("text").toString();
    if (QString(c.system).isEmpty())
    {
      EXPECT_EQ(leftText, QString());
    }
    else
    {
      // Non-empty system text is followed by a generated window section; empty system text leaves
      // the left side empty with no window section.
      EXPECT_TRUE(leftText.startsWith(QString(c.system) + "\nWindow:\n  Window size: ")) << qPrintable(leftText);
    }
  }
}

TEST_F(ViewsLoad, CoverFadesAndReportsClicksToItsWindow)
{
  Controllers controllers;
  auto cover = controllers.playerCoverController();
  QQuickWindow* window = cover->window();
  ASSERT_TRUE(window);
  window->resize(200, 120);
  window->show();
  // The window must be exposed before the animations and the mouse click below can take effect.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));

  // The cover item is the first child of the window content's first child.
  QQuickItem* item = window->contentItem()->childItems().value(0);
  ASSERT_TRUE(item);
  QObject* coverItem = item->childItems().value(0);
  ASSERT_TRUE(coverItem);
  EXPECT_DOUBLE_EQ(coverItem->property("opacity").toDouble(), 0.0);

  QMetaObject::invokeMethod(window, "fadeIn");
  // fadeIn ends at 0.75 opacity; after fadeOut the item is transparent but still visible.
  ASSERT_TRUE(waitFor([coverItem] { return coverItem->property("opacity").toDouble() == 0.75; }));
  QMetaObject::invokeMethod(window, "fadeOut");
  ASSERT_TRUE(waitFor([coverItem] { return coverItem->property("opacity").toDouble() == 0.0; }));
  EXPECT_TRUE(coverItem->property("visible").toBool());

  QSignalSpy clicks(window, SIGNAL(onVideoCoverClicked()));
  // Clicks the centre of the 200 by 120 window, which must emit the window's click signal once.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(viewWarnings(), "");
}

TEST_F(ViewsLoad, VideoPlacementFollowsThePagesRequest)
{
  Controllers controllers;  // makes the views' resources available
  QQmlEngine engine;
  // An 800 by 600 scene whose view and box both fill it; place hands the box to
  // Utils.ShrinkContainerTo with the page's details.
  auto scene = createFrom(engine, R"(
    import QtQuick 2.14
    import "qrc:/javascript/Utils.mjs" as Utils
    Item {
      width: 800; height: 600
      property alias view: m_view
      property alias box: m_box
      function place(details) { Utils.ShrinkContainerTo(m_view, m_box, details) }
      Item { id: m_view; anchors.fill: parent }
      Item { id: m_box; anchors.fill: parent }
    })");
  ASSERT_TRUE(scene);
  auto* box = scene->property("box").value<QQuickItem*>();
  ASSERT_TRUE(box);

  struct Case
  {
    const char* position;
    double width, height, gutterX, gutterY;
    QRectF expected;
  };
  // Traced: bottom-right 320x180 with gutters 10,20 gives x 800-320-10=470, y 600-180-20=400. A
  // width of -1 spans 800 yet keeps the x gutter (5). Both -1 fills the scene, ignoring the
  // gutters. "none" collapses the box to zero.
  const Case cases[] = {
    {"bottom-right", 320, 180, 10, 20, QRectF(470, 400, 320, 180)},
    {"top-left", 320, 180, 10, 20, QRectF(10, 20, 320, 180)},
    {"bottom-left", -1, 100, 5, 0, QRectF(5, 500, 800, 100)},
    {"top-right", 200, -1, 0, 0, QRectF(600, 0, 200, 600)},
    {"top-left", -1, -1, 30, 30, QRectF(0, 0, 800, 600)},
    {"none", 320, 180, 10, 20, QRectF(0, 0, 0, 0)},
  };
  for (const Case& c : cases)
  {
    QVariantMap details{{"position", c.position},
                        {"width", c.width},
                        {"height", c.height},
                        {"edgeGutterX", c.gutterX},
                        {"edgeGutterY", c.gutterY}};
    QMetaObject::invokeMethod(scene.get(), "place", Q_ARG(QVariant, details));
    EXPECT_EQ(QRectF(box->x(), box->y(), box->width(), box->height()), c.expected) << c.position;
  }
}

TEST_F(ViewsLoad, InSceneVideoAndToolbarViewsCompile)
{
  Controllers controllers;
  QQmlEngine engine;
  // The context menu and the file dialog are built on first use only: a fault in them would show
  // late, so they are compiled here.
  for (const char* url : {"qrc:/views/MPVView.qml", "qrc:/views/PlayerCover.qml", "qrc:/views/WebContextMenu.qml",
                          "qrc:/views/WebFileDialog.qml"})
  {
    // These are local qrc files, so isReady at once means they compiled without errors.
    QQmlComponent component(&engine, QUrl(url));
    EXPECT_TRUE(component.isReady()) << url << qPrintable(component.errorString());
  }
  // The taskbar toolbar needs the Windows extras, the menu bar macOS: present as resources only.
  for (const char* path : {":/views/platforms/WindowsToolbar.qml", ":/views/platforms/MacMenuBar.qml",
                           ":/icons/Settings.png", ":/icons/VideoExpand.png", ":/images/Logo.svg"})
    EXPECT_TRUE(QFile::exists(path)) << path;
  // The icons must also keep their expected pixel sizes, not merely exist.
  EXPECT_EQ(QImage(":/icons/Settings.png").size(), QSize(96, 96));
  EXPECT_EQ(QImage(":/icons/VideoExpand.png").size(), QSize(36, 36));
}
