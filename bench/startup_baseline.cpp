// The baselines for the start-up measurement: the least a Qt program needs to show a web page, a
// QML window with one WebEngineView, full screen as the program shows its own page. Built with
// DORV_BASELINE_LIBMPV, it also creates and initialises a libmpv core before its window, as a
// program with a web page and a ready player would. It prints each console line of the page with
// the wall-clock time (ms since the epoch) at which the view reported it.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtWebEngine>

#include <cstdio>

#ifdef DORV_BASELINE_LIBMPV
#include <mpv/client.h>

#include <clocale>
#endif

static const char kView[] = R"(
import QtQuick 2.14
import QtQuick.Window 2.14
import QtWebEngine 1.10
Window {
  visibility: Window.FullScreen
  WebEngineView {
    anchors.fill: parent
    url: pageUrl
    onJavaScriptConsoleMessage: console.info("console: " + message + " @" + Date.now())
  }
}
)";

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngine::initialize();
  QGuiApplication app(argc, argv);
#ifdef DORV_BASELINE_LIBMPV
  // libmpv refuses to start under a locale whose decimal point is not '.'.
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle* player = mpv_create();
  if (!player || mpv_initialize(player) < 0)
  {
    std::fprintf(stderr, "cannot start libmpv\n");
    return 1;
  }
#endif
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), QUrl(QString::fromLocal8Bit(argv[1])));
  engine.loadData(QByteArray(kView));
  const int exitCode = app.exec();
#ifdef DORV_BASELINE_LIBMPV
  mpv_terminate_destroy(player);
#endif
  return exitCode;
}
