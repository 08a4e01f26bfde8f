#pragma once
// WinApplication over the window model: each test builds its own application (the binaries
// define their own main, without a shared application object) over a settings file of its own,
// with plain QWindows standing in for the player cover's and the web view's windows.

#include "app/WinApplication.h"
#include "platform/win32/QtWindowHandle.h"
#include "platform/win32/WindowModel.h"
#include "unit/ProcessEnvironment.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QSettings>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>

class TestWinApplication : public WinApplication
{
public:
  using WinApplication::WinApplication;

  std::function<QWindow*()> makeCover;
  std::function<QWindow*()> makeWeb;

protected:
  QWindow* loadCoverWindow() override { return makeCover ? makeCover() : nullptr; }
  QWindow* loadWebWindow() override { return makeWeb ? makeWeb() : nullptr; }
};

// The user-data folder of the binary's applications, where the embedded media server keeps its
// folders (named before main; emptied for each test).
inline const EnvironmentFolder winHostUserData("DORV_USERDATA_DIR");

class WinHostFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir.reset();
    ASSERT_TRUE(dir.isValid());
    win32::WindowModel::instance().reset();
  }

  void TearDown() override { stop(); }

  // Two monitors side by side: the primary 1920 x 1080 one at 96 DPI and a second 2560 x 1440 one
  // to its right at `secondDpi`, each with a 40-pixel taskbar at the bottom.
  static void twoMonitors(UINT secondDpi = 96)
  {
    win32::WindowModel::instance().setMonitors({
      win32::Monitor{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
      win32::Monitor{"\\\\.\\DISPLAY2", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, secondDpi, false},
    });
  }

  // The application over a fresh settings file; prepare fills it before the start.
  TestWinApplication& start(const std::function<void(QSettings&)>& prepare = {})
  {
    auto file = std::make_shared<QSettings>(dir.filePath(QStringLiteral("dorv.ini")), QSettings::IniFormat);
    file->setValue(QStringLiteral("version"), 1);
    if (prepare)
      prepare(*file);
    file->sync();
    app = std::make_unique<TestWinApplication>(argc, argv);
    // The application starts the embedded media server on any free port: test binaries run side
    // by side.
    app->init(file, 0);
    app->makeCover = [this] {
      cover = std::make_unique<QWindow>();
      cover->setGeometry(0, 0, 200, 100);
      return cover.get();
    };
    app->makeWeb = [this] {
      web = std::make_unique<QWindow>();
      web->setGeometry(0, 0, 200, 100);
      return web.get();
    };
    return *app;
  }

  // Stored appearance of a normal (or maximized) window with the given client area.
  static std::function<void(QSettings&)> appearance(QWindow::Visibility visibility, double x, double y, double width,
                                                    double height)
  {
    return [=](QSettings& file) {
      file.setValue(QStringLiteral("ui/visibility"), int(visibility));
      file.setValue(QStringLiteral("ui/windowX"), x);
      file.setValue(QStringLiteral("ui/windowY"), y);
      file.setValue(QStringLiteral("ui/windowWidth"), width);
      file.setValue(QStringLiteral("ui/windowHeight"), height);
    };
  }

  // A normal window on the primary monitor with a 1280 x 720 client area at (100, 100).
  TestWinApplication& startWindowed()
  {
    TestWinApplication& host = start(appearance(QWindow::Windowed, 100, 100, 1280, 720));
    host.createWindows();
    return host;
  }

  void stop()
  {
    // The views go first, as their controllers release them; the host then lets go of the rest.
    cover.reset();
    web.reset();
    app.reset();
    // A quit posted while the host went down must not end a later test's event loop.
    QCoreApplication::processEvents();
  }

  static win32::WindowModel& model() { return win32::WindowModel::instance(); }
  HWND mainWindow() const { return app->mainWindowHandle(); }
  HWND mpvWindow() const { return reinterpret_cast<HWND>(app->videoWindowHandle()); }
  HWND webWindow() const { return nativeWindowHandle(web.get()); }
  HWND coverWindow() const { return nativeWindowHandle(cover.get()); }

  static RECT windowRect(HWND hwnd)
  {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
  }
  static RECT clientRect(HWND hwnd)
  {
    RECT rect{};
    GetClientRect(hwnd, &rect);
    return rect;
  }
  // A child window's rectangle in its parent's client coordinates.
  static RECT childRect(HWND hwnd) { return model().window(hwnd)->rect; }

  const EnvironmentFolder& dir = winHostUserData;
  int argc = 1;
  char name[16] = "dorv-win-test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<TestWinApplication> app;
  std::unique_ptr<QWindow> cover;
  std::unique_ptr<QWindow> web;
};

inline bool operator==(const RECT& a, const RECT& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const RECT& r)
{
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

// Each test makes its own application object, so no shared one may exist.
#define DORV_WIN_HOST_TEST_MAIN                                                                                        \
  int main(int argc, char** argv)                                                                                      \
  {                                                                                                                    \
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);                                                                       \
    ::testing::InitGoogleMock(&argc, argv);                                                                            \
    return RUN_ALL_TESTS();                                                                                            \
  }
