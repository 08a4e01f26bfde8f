#pragma once
// Scripted services for the bridge tests: they answer what a test sets and record what the
// bridge hands them.

#include "bridge/BridgeServices.h"
#include "bridge/PowerService.h"
#include "bridge/ShellService.h"

#include <QDebug>
#include <QStringList>

#include <vector>

class FakeDisplay : public DisplayService
{
public:
  QVariantMap currentModeInfo() const override { return mode; }
  void writeDebugInfo(QDebug& stream) const override { stream << "Display: fake" << Qt::endl; }
  double currentRefreshRate() override { return mode.value("refreshRate").toDouble(); }
  std::shared_ptr<Promise<bool>> switchToBestVideoMode(float, int, int, std::optional<bool>, quint64) override
  {
    return settled(false);
  }
  std::shared_ptr<Promise<bool>> restorePreviousVideoMode(quint64) override { return settled(false); }
  // The promise is resolved before it is returned, so callers see the outcome without waiting;
  // both mode switches answer false through it.
  static std::shared_ptr<Promise<bool>> settled(bool value)
  {
    auto promise = Promise<bool>::Create();
    promise->resolve(value);
    return promise;
  }
  void changeRate(double rate) { Q_EMIT refreshRateChanged(rate); }
  QVariantMap mode;
};

class FakeInput : public InputService
{
public:
  void releaseHeldKey() override { ++released; }
  void send(const QStringList& actions) { Q_EMIT hostInput(actions); }
  int released = 0;
};

class FakeMediaServer : public MediaServerService
{
public:
  QString protocol() const override { return "http"; }
  QString address() const override { return "127.0.0.1"; }
  quint16 boundPort() const override { return port; }
  void setToken(const QString& value) override { token = value; }
  void setClientID(const QString& value) override { clientID = value; }
  // Stores the port before emitting, so a slot that reads boundPort during the signal already sees
  // the new value.
  void changePort(int value)
  {
    port = quint16(value);
    Q_EMIT onBoundPortChanged(value);
  }
  quint16 port = 0;
  // A sentinel no test sends, so an assertion can tell whether setToken or setClientID was ever
  // called.
  QString token = "<unset>";
  QString clientID = "<unset>";
};

class FakeUpdater : public UpdaterService
{
public:
  void setAccessToken(const QString& value) override { token = value; }
  QString token = "<unset>";
};

// The window kept as plain fields: every change takes effect at once and is recorded.
class FakeShell : public ShellService
{
public:
  struct Change
  {
    QWindow::Visibility visibility;
    bool isUserInitiated;
    // Defaulted equality lets a test compare the whole recorded vector with EXPECT_EQ.
    bool operator==(const Change&) const = default;
  };

  QWindow::Visibility actualVisibility() const override { return visibility; }
  // Every call is appended, even one that repeats the current visibility.
  void changeVisibility(QWindow::Visibility v, bool isUserInitiated) override
  {
    visibility = v;
    changes.push_back({v, isUserInitiated});
  }
  // Any state but FullScreen goes to FullScreen and FullScreen goes to Windowed, e.g. Maximized
  // becomes FullScreen; going through changeVisibility records the toggle as a Change.
  void toggleFullscreen(bool isUserInitiated) override
  {
    changeVisibility(visibility == QWindow::FullScreen ? QWindow::Windowed : QWindow::FullScreen, isUserInitiated);
  }
  void setAutoHideCursor(bool on) override { autoHideCursor = on; }

  QWindow::Visibility visibility = QWindow::Windowed;
  std::vector<Change> changes;
  bool autoHideCursor = false;
};

// Scripted capabilities and action results; every call is recorded by name.
class FakePower : public PowerService
{
public:
  int capabilities() override { return capabilityMask; }
  void setScreensaverEnabled(bool enabled) override { calls << (enabled ? "screensaver:on" : "screensaver:off"); }
  bool exit() override { return record("exit"); }
  bool powerOff() override { return record("powerOff"); }
  bool reboot() override { return record("reboot"); }
  bool suspend() override { return record("suspend"); }

  int capabilityMask = 0;
  bool actionsSucceed = false;
  QStringList calls;

private:
  // Appends the action name, then answers actionsSucceed, except that exit succeeds even when
  // actionsSucceed is false.
  bool record(const char* action)
  {
    calls << action;
    return actionsSucceed || QByteArray(action) == "exit";
  }
};
