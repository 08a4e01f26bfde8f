#pragma once
// A fake window host for the platform-neutral window state of Application: it keeps the window
// as plain fields, records every platform call in order, and can report visibility changes the
// way a real host does. Each test builds its own application (the binaries define their own
// main, without a shared application object).

#include "app/Application.h"
#include "core/Settings.h"
#include "unit/ProcessEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class FakeHost : public Application
{
public:
  FakeHost(int& argc, char** argv) : Application(argc, argv) {}

  // What the host reports.
  QWindow::Visibility visibility = QWindow::Hidden;
  Qt::WindowStates states;
  Rect geometry{100, 100, 800, 600};
  Rect available{0, 0, 1920, 1080};
  QList<Rect> screens{Rect{0, 0, 1920, 1080}};
  QString screen = QStringLiteral("HDMI-1");
  bool onTop = false;

  // A visibility the host reports from inside setWindowStates, as a window system may.
  std::optional<QWindow::Visibility> reportDuringChange;

  // Every platform call, in order, as short texts ("states:4", "top:1", "geometry:...").
  std::vector<std::string> calls;
  QString screenSet;
  Rect placedRect;
  bool placedAbove = false;
  QThread* onTopThread = nullptr;
  int systemCursorShown = 0;
  int systemCursorHidden = 0;

  QWindow::Visibility actualVisibility() const override { return visibility; }
  void setVisibility(QWindow::Visibility v) override
  {
    calls.push_back("visibility:" + std::to_string(int(v)));
    Qt::WindowStates next;
    if (v == QWindow::Minimized)
      next = Qt::WindowMinimized;
    else if (v == QWindow::Maximized)
      next = Qt::WindowMaximized;
    else if (v == QWindow::FullScreen)
      next = Qt::WindowFullScreen;
    setWindowStates(next);
  }
  Rect windowGeometry() const override { return geometry; }
  void createWindows() override { restoreAppearance(); }
  Rect availableGeometry() const override { return available; }
  void setWindowGeometry(const Rect& rect) override
  {
    geometry = rect;
    calls.push_back("geometry");
  }
  QString screenName() const override { return screen; }
  void setScreen(const QString& name) override { screenSet = name; }
  Qt::WindowStates actualWindowStates() const override { return states; }
  void setWindowStates(Qt::WindowStates s) override
  {
    calls.push_back("states:" + std::to_string(int(s)));
    states = s;
    if (s & Qt::WindowMinimized)
      visibility = QWindow::Minimized;
    else if (s & Qt::WindowFullScreen)
      visibility = QWindow::FullScreen;
    else if (s & Qt::WindowMaximized)
      visibility = QWindow::Maximized;
    else
      visibility = QWindow::Windowed;
    if (reportDuringChange)
      Q_EMIT visibilityChanged(*reportDuringChange);
  }
  bool staysOnTop() const override { return onTop; }
  void applyStaysOnTop(bool on) override
  {
    calls.push_back(on ? "top:1" : "top:0");
    onTop = on;
    onTopThread = QThread::currentThread();
  }
  quintptr videoWindowHandle() override { return 0; }
  void placeVideo(const Rect& rect, bool stackedAbove) override
  {
    placedRect = rect;
    placedAbove = stackedAbove;
  }
  QList<Rect> screenRects() const override { return screens; }

  // Seams for the tests.
  using Application::createTimers;
  using Application::cursorHideTimer;
  using Application::handleSyntheticWindowStates;
  using Application::saveTimer;

protected:
  void showSystemCursor(bool visible) override { ++(visible ? systemCursorShown : systemCursorHidden); }
};

// The user-data folder of the binary's applications, where the embedded media server keeps its
// folders (named before main; emptied for each test).
inline const EnvironmentFolder fakeHostUserData("DORV_USERDATA_DIR");

// A fresh application over a settings file of its own in the emptied user-data folder; a second
// instance made in the same test reads what the first one saved.
class FakeHostFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir.reset();
    ASSERT_TRUE(dir.isValid());
  }

  FakeHost& start(const std::function<void(QSettings&)>& prepare = {})
  {
    auto file = std::make_shared<QSettings>(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
    if (!file->contains(QStringLiteral("version")))
      file->setValue(QStringLiteral("version"), 1);
    if (prepare)
      prepare(*file);
    file->sync();
    app = std::make_unique<FakeHost>(argc, argv);
    // The application starts the embedded media server on any free port: test binaries run side
    // by side.
    app->init(file, 0);
    app->createTimers();
    return *app;
  }

  void stop() { app.reset(); }

  // A synthetic state reached the way the host reports it.
  void reach(Qt::WindowStates target)
  {
    app->handleSyntheticWindowStates(QWindow::Windowed);
    if (target & Qt::WindowMaximized)
      app->handleSyntheticWindowStates(QWindow::Maximized);
    if (target & Qt::WindowFullScreen)
      app->handleSyntheticWindowStates(QWindow::FullScreen);
    if (target & Qt::WindowMinimized)
      app->handleSyntheticWindowStates(QWindow::Minimized);
    ASSERT_EQ(app->windowStates(), target);
  }

  QVariant stored(const char* key) { return app->settings()->get(QString::fromLatin1(key)); }

  const EnvironmentFolder& dir = fakeHostUserData;
  int argc = 1;
  char name[16] = "dorv-test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<FakeHost> app;
};

// Each test makes its own application object, so no shared one may exist.
#define DORV_FAKE_HOST_TEST_MAIN                                                                                       \
  int main(int argc, char** argv)                                                                                      \
  {                                                                                                                    \
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);                                                                       \
    ::testing::InitGoogleMock(&argc, argv);                                                                            \
    return RUN_ALL_TESTS();                                                                                            \
  }
