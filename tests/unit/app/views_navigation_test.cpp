#include "views_fixture.h"

using namespace views_test;

namespace
{

struct NavigationCase
{
  const char* name;
  // The client's index page; %OUTSIDE% stands for a page outside the client's folder.
  const char* index;
  // The log line that settles the case.
  const char* expectedLine;
  bool staysOnIndex;
};

QByteArray page(const char* text, const QString& outsideUrl)
{
  return QByteArray(text).replace("%OUTSIDE%", outsideUrl.toUtf8());
}

}  // namespace

// The page's bridge is for the web client only: whatever moves the view must keep it there.
TEST(ViewsNavigation, TheViewStaysWithinTheWebClient)
{
  registerViewTypes();
  const NavigationCase cases[] = {
    {"script", "<script>setTimeout(function () { location.href = '%OUTSIDE%'; }, 0)</script>",
     "Ignoring navigation request outside the web client (", true},
    {"meta refresh", "<meta http-equiv='refresh' content='0;url=%OUTSIDE%'>",
     "Ignoring navigation request outside the web client (", true},
    {"form", "<form action='%OUTSIDE%'></form><script>document.forms[0].submit()</script>",
     "Ignoring navigation request outside the web client (", true},
    {"new view", "<script>window.open('%OUTSIDE%')</script>", "Ignoring new view request (", true},
    {"own page", "<script>setTimeout(function () { location.href = 'second.html'; }, 0)</script>", "[Web] second page",
     false},
    // Every frame reaches the bridge, so frames are held to the same rule as the view.
    {"frame", "<iframe src='%OUTSIDE%'></iframe>", "Ignoring navigation request outside the web client (", true},
    {"frame moved by script",
     "<iframe src='second.html' onload=\"this.onload = null; this.src = '%OUTSIDE%'\"></iframe>",
     "Ignoring navigation request outside the web client (", true},
    {"own frame", "<iframe src='second.html'></iframe>", "[Web] second page", true},
    {"data frame", "<iframe src='data:text/html,<script>console.log(\"outside page\")</script>'></iframe>",
     "Ignoring navigation request outside the web client (", true},
  };
  for (const NavigationCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    WebClientFolder client;
    const QString outside = client.outsidePath("outside.html");
    {
      QFile file(outside);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("<script>console.log('outside page')</script>");
    }
    client.addPage("second.html", "<script>console.log('second page')</script>");
    client.addPage("index.html", page(c.index, QUrl::fromLocalFile(outside).toString()));
    TestLog::instance().forget();

    Controllers controllers;
    auto web = controllers.webController();
    QObject* view = webView(*web);
    ASSERT_TRUE(view);
    ASSERT_TRUE(TestLog::instance().waitForLine({c.expectedLine, "[Web] outside page"}));
    EXPECT_TRUE(TestLog::instance().seen(c.expectedLine));
    EXPECT_FALSE(TestLog::instance().seen("[Web] outside page"));
    if (c.staysOnIndex)
    {
      EXPECT_EQ(view->property("url").toUrl(), QUrl::fromLocalFile(client.pagePath("index.html")));
    }
  }
}
