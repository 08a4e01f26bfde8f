#pragma once
// What the benches that drive a real web page share: the process set-up, a page that shows its
// console, and the loading of a page that speaks the web channel.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>

#include <unistd.h>

// Call in main before the QApplication exists. As root, Chromium refuses to start without
// --no-sandbox.
inline void prepareWebEngineForBench()
{
  if (::geteuid() == 0)
  {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox"))
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Shows the page's console on stderr, so a failing page says why.
class ConsolePage : public QWebEnginePage
{
protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString&) override
  {
    std::fprintf(stderr, "page:%d: %s\n", line, message.toUtf8().constData());
  }
};

// Loads html into the page (an about:blank origin) with qwebchannel.js injected at document
// creation and the channel set, its objects registered beforehand.
inline void loadChannelPage(QWebEnginePage& page, QWebChannel& channel, const char* html)
{
  QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  script.open(QIODevice::ReadOnly);
  QWebEngineScript channelScript;
  channelScript.setSourceCode(QString::fromUtf8(script.readAll()));
  channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channelScript.setWorldId(QWebEngineScript::MainWorld);
  page.scripts().insert(channelScript);
  page.setWebChannel(&channel);
  page.setHtml(QString::fromUtf8(html), QUrl(QStringLiteral("about:blank")));
}
