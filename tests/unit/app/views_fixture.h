#pragma once
// What a test needs to load the program's views: a web engine that runs on the offscreen
// platform (software scene graph, no GPU, no sandbox as root), the "Dorv" types that the views
// use, the log read back, and web client folders of the test's own.
//
// Threads: GUI thread only.

#include "app/Controllers.h"
#include "app/WebController.h"
#include "core/Log.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdlib>
#include <functional>

namespace views_test
{

// Runs before the test main builds the application: the web engine needs shared GL contexts
// chosen before that, and its settings from the environment.
inline const bool webEnginePrepared = [] {
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();

// The video item belongs to the player; the views only need an item of that name.
class VideoItemStandIn : public QQuickItem
{
public:
  using QQuickItem::QQuickItem;
};

// The warnings and errors logged since the last read that name the program's views or scripts.
inline std::string viewWarnings()
{
  QStringList result;
  for (const QString& line : TestLog::instance().lines())
    if ((line.contains("[WARN") || line.contains("[ERROR")) &&
        (line.contains("qrc:/views") || line.contains("qrc:/javascript")))
      result << line;
  return result.join('\n').toStdString();
}

// Called whenever a QML engine first uses the "App" singleton (the web window does while it is
// being built); lets a test act in the middle of a load.
inline std::function<void()> whenAppIsFirstUsed;

// Registers what Application::init would register for the views, once.
inline void registerViewTypes()
{
  static const bool registered = [] {
    TestLog::instance();
    registerLoggerQmlTypes();
    qmlRegisterSingletonType<QObject>("Dorv", 1, 0, "App", [](QQmlEngine*, QJSEngine*) -> QObject* {
      QQmlEngine::setObjectOwnership(QCoreApplication::instance(), QQmlEngine::CppOwnership);
      if (whenAppIsFirstUsed)
        whenAppIsFirstUsed();
      return QCoreApplication::instance();
    });
    qmlRegisterType<VideoItemStandIn>("Dorv", 1, 0, "MPVPlayer");
    QCoreApplication::setApplicationName("Dorv Taldo");
    return true;
  }();
  (void)registered;
}

// The installation folder that DORV_RESOURCE_PATH names, before main. Its name holds characters
// that URLs treat specially: every page a test loads comes from such a path.
inline const EnvironmentFolder installFolder("DORV_RESOURCE_PATH", QStringLiteral("install a#b?c=1%20d"));

// A web client folder with the given pages in the installation folder, for the life of the
// object; without one the installation has no web client.
class WebClientFolder
{
public:
  WebClientFolder() : m_root(installFolder.path())
  {
    installFolder.reset();
    QDir().mkpath(m_root + "/web-client");
  }
  ~WebClientFolder() { installFolder.reset(); }

  void addPage(const QString& name, const QByteArray& html) const
  {
    QFile file(m_root + "/web-client/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html);
  }

  QString pagePath(const QString& name) const { return m_root + "/web-client/" + name; }
  // A folder beside the web client, outside its origin.
  QString outsidePath(const QString& name) const
  {
    QDir().mkpath(m_dir.path() + "/elsewhere");
    return m_dir.path() + "/elsewhere/" + name;
  }

private:
  QTemporaryDir m_dir;
  QString m_root;
};

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
  return QTest::qWaitFor(condition, timeoutMs);
}

// The web view of a loaded web window.
inline QObject* webView(const WebController& controller)
{
  return controller.root() ? controller.root()->findChild<QObject*>("webView") : nullptr;
}

}  // namespace views_test
