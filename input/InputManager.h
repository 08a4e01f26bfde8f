#pragma once
// Where raw input from every source becomes actions for the page: the manager starts the sources,
// asks the input maps what each report stands for, applies the long press (500 ms) and the
// auto-repeat (650 ms, then every 60 ms) and emits the action list as hostInput, which the bridge
// relays to the page; every emission also hides the cursor (the hook set by the application, once
// per started source). It is the bridge's input service.
//
// The maps load off the GUI thread (InputMapping). Reports that come before the first load has
// taken effect wait, up to maxWaitingReports of them, and are handled in order as soon as it has;
// repeats before then have nothing to repeat.
//
// Threads: GUI thread: construction, initialize, every slot and timer, hostInput. initialize never
// waits for a source: a source whose set-up blocks (the gamepads' SDL, the CEC library) queues it
// to its own worker and counts as started; a set-up that fails there logs "Failed to init input"
// from that thread and leaves the source idle. Sources on other threads reach remapInput and
// autoRepeatedInput by queued calls (automatic connections). No lock.

#include "input/Input.h"
#include "input/InputAction.h"
#include "input/InputTimer.h"

#include "bridge/BridgeServices.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

class InputMapping;
class MediaKeysHost;
class Settings;

class InputManager : public InputService
{
  Q_OBJECT
public:
  static constexpr int longPressMs = 500;
  static constexpr int firstRepeatMs = 650;
  static constexpr int repeatMs = 60;
  static constexpr int maxWaitingReports = 64;

  // Timers come from `timers` (QtInputTimer when empty). No sources and no maps yet.
  explicit InputManager(InputTimerFactory timers = {});
  ~InputManager() override;

  // Loads the maps and starts the sources (the keyboard, the media keys, the gamepads, the CEC
  // remote); called once, right after construction.
  void initialize();
  // Starts a source and listens to it; false (with a Warning) when it cannot start. Returns
  // without waiting for a set-up that the source runs on a worker.
  bool addInput(const std::shared_ptr<Input>& input);

  // The store the sources read their settings from; set before initialize (none: defaults).
  void setSettings(std::shared_ptr<Settings> settings) { m_settings = std::move(settings); }

  // What the media keys need from the program (borrowed: it outlives the manager); set before
  // initialize (none: the media keys never set up).
  void setMediaKeysHost(MediaKeysHost* host) { m_mediaKeysHost = host; }

  // Called on every emission, once per started source (the application hides the idle cursor).
  void setCursorHider(std::function<void()> hideCursor) { m_hideCursor = std::move(hideCursor); }

  // Lets go of the keyboard key that the event filter holds down.
  void releaseHeldKey() override;

  InputMapping& mapping() const { return *m_mapping; }

private Q_SLOTS:
  void remapInput(const QString& source, const QString& keycode, Input::KeyState keyState);
  void autoRepeatedInput(const QString& source, const QString& keycode);
  void longPressed();

private:
  struct Report
  {
    QString source;
    QString keycode;
    Input::KeyState keyState;
  };

  void emitLongAction(bool isLong);
  void handleWaitingReports();

  InputTimerFactory m_timerFactory;
  std::shared_ptr<Settings> m_settings;
  MediaKeysHost* m_mediaKeysHost = nullptr;
  std::function<void()> m_hideCursor;

  QList<std::shared_ptr<Input>> m_inputs;   // the started sources, kept alive here
  InputMapping* m_mapping;                  // child of the manager
  InputTimer* m_autoRepeatTimer = nullptr;  // child
  QStringList m_currentActions;             // last emitted for a key that went down
  bool m_sourceRepeatsItself = false;       // the last emitting input was KeyDownStart
  std::shared_ptr<const LongAction> m_pendingLongAction;
  InputTimer* m_longPressTimer = nullptr;  // child
  QList<Report> m_waitingReports;          // came before the maps were loaded
};
