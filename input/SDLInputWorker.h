#pragma once
// The gamepad worker: polls SDL's joystick subsystem every 50 ms and turns button, axis and hat
// changes into key reports ("KEY_BUTTON_n", "KEY_AXIS_n_UP/DOWN", "KEY_HAT_<direction>") whose
// source is the joystick's name. It reopens the joysticks when a device comes or goes. While the
// application is not active, presses are dropped; releases and hot-plug still pass, so nothing
// stays held down.
//
// Threads: every SDL call is made on the worker thread (initialize, run, the release when the loop
// or the thread ends). close() may be called from any thread: it only logs and clears the flag the
// loop polls. m_running, m_background and m_sdlInitialized are the only state shared between
// threads (atomics); everything else belongs to the worker thread. No lock.

#include "input/Input.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <SDL2/SDL.h>

#include <atomic>
#include <map>

class SDLInputWorker : public QObject
{
  Q_OBJECT
public:
  static constexpr int pollIntervalMs = 50;
  static constexpr int axisPressThreshold = 16384;    // |v| above: pressed
  static constexpr int axisReleaseThreshold = 10000;  // |v| below: released

  explicit SDLInputWorker(QObject* parent = nullptr);
  ~SDLInputWorker() override;

  // The SDL name of the open joystick with that instance id, or "unknown joystick".
  QString joystickName(SDL_JoystickID instanceId) const;

  // Releases every handle and SDL itself; on the worker thread, once the loop has ended.
  void releaseSdl();

Q_SIGNALS:
  void receivedInput(const QString& source, const QString& keycode, Input::KeyState keyState);

public Q_SLOTS:
  // The polling loop; returns when close() clears the running flag or SDL reports a quit.
  void run();
  // Initialises SDL's joystick subsystem and opens the joysticks; false when SDL cannot start.
  bool initialize();
  // Asks the loop to end; it releases SDL itself within one poll interval.
  void close();

private:
  void refreshJoysticks();
  void releaseAxes();
  void handleEvent(const SDL_Event& event);
  void handleAxis(const SDL_JoyAxisEvent& axis);
  void handleHat(const SDL_JoyHatEvent& hat);
  void report(SDL_JoystickID which, const QString& keycode, Input::KeyState state);

  std::atomic<bool> m_running{false};
  std::atomic<bool> m_background{false};
  std::atomic<bool> m_sdlInitialized{false};
  QMetaObject::Connection m_appStateConnection;

  std::map<int, SDL_Joystick*> m_joysticks;  // instance id -> open handle, detached ones too
  struct AxisPress
  {
    bool negative;         // the pressed direction
    SDL_JoystickID which;  // the joystick that pressed it, for the release's source
  };
  QHash<quint8, AxisPress> m_axisDirections;  // axis number (shared by all joysticks) -> pressed direction
  QString m_lastHatKeycode;
};
