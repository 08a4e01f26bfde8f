#pragma once
// What the bridge reads from the services that live outside it. Each service (or a small adapter
// beside it) derives from the matching interface; app/ gathers them when the web view loads and
// hands them to the registry. The registry publishes a bridge object only when its service is
// there: no object stands in for a service that the program does not have.
//
// Threads: the interfaces are called and their signals emitted on the GUI thread; a service that
// emits from another thread reaches the connectors by queued calls (automatic connections, the
// connector as receiver). PlayerReport::writeDebugInfo is the exception: the debug overlay calls
// it on a pool thread.

#include "bridge/ShellService.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include "core/Promise.h"

#include <memory>
#include <optional>

class PowerService;
class QDebug;
class Settings;
class SimpleConnector;

// The display policy. The player asks for the refresh rate and the switch to an item's mode from
// its engine thread, and for the restore from the GUI thread (the page's teardown); the promises
// settle on the thread the policy finishes on.
class DisplayService : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  // {"refreshRate": double, "width": int, "height": int} of the current mode, or {} when unknown.
  virtual QVariantMap currentModeInfo() const = 0;
  // The display section of the debug overlay.
  virtual void writeDebugInfo(QDebug& stream) const = 0;

  // The refresh rate of the display the window is on, 0 when unknown.
  virtual double currentRefreshRate() = 0;
  // Switches the window's display to the mode that suits a video best (hdr empty: keep the
  // display's HDR state as it is), then waits delayMs; resolves whether a switch was made.
  virtual std::shared_ptr<Promise<bool>> switchToBestVideoMode(float frameRate, int width, int height,
                                                               std::optional<bool> hdr, quint64 delayMs) = 0;
  // Goes back to the mode that was current before the first switch, then waits delayMs; resolves
  // whether a mode was restored.
  virtual std::shared_ptr<Promise<bool>> restorePreviousVideoMode(quint64 delayMs) = 0;

Q_SIGNALS:
  void refreshRateChanged(double refreshRate);
};

// The input manager and the keyboard filter.
class InputService : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  // Lets go of a keyboard key that is down, so it does not keep repeating after a window change.
  virtual void releaseHeldKey() = 0;

Q_SIGNALS:
  void hostInput(const QStringList& actions);
};

// The embedded media server's manager.
class MediaServerService : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  virtual QString protocol() const = 0;
  virtual QString address() const = 0;
  virtual quint16 boundPort() const = 0;
  virtual void setToken(const QString& token) = 0;
  virtual void setClientID(const QString& clientID) = 0;

Q_SIGNALS:
  void onBoundPortChanged(int newPort);
};

// The updater, which sends the signed-in user's token with its checks.
class UpdaterService : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  virtual void setAccessToken(const QString& token) = 0;
};

// The player's report for the debug overlay. Thread-safe: it only reads the player's state.
class PlayerReport
{
public:
  virtual ~PlayerReport() = default;
  virtual void writeDebugInfo(QDebug& stream) const = 0;
};

// What app/ hands to the registry. Every pointer here is borrowed: the bridge never keeps a
// service alive.
struct BridgeServices
{
  // The system object needs both (and a link to the web controller, handed to the registry).
  QPointer<ShellService> shell;
  PowerService* power = nullptr;     // outlives every bridge object
  std::weak_ptr<Settings> settings;  // held by the application, never kept alive here
  QPointer<DisplayService> display;
  QPointer<InputService> input;
  QPointer<MediaServerService> mediaServer;
  QPointer<UpdaterService> updater;
  QPointer<SimpleConnector> player;  // published as "player"; owned by the application
  std::weak_ptr<const PlayerReport> playerReport;
};
