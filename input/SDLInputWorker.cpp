/*
 * Polls SDL joystick events on a thread of its own and turns them into key reports (KEY_BUTTON_n,
 * KEY_AXIS_n_UP/DOWN, KEY_HAT_*) whose source name is the joystick's name. initialize must come
 * before run. run loops until close lowers m_running or SDL posts a quit, then releases SDL on
 * this thread. A device arriving or leaving reopens every joystick, and any held axis direction is
 * released first. While the application is inactive, new presses are dropped but releases still
 * pass, so nothing stays held.
 */
#include "input/SDLInputWorker.h"

#include "core/Log.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <cstdlib>

namespace
{
const char* const logContextInput = "Input";
const char* const logContextSdl = "SDL";

// A negative reading names the UP direction and a positive one DOWN; for example, axis 1 pushed
// negative gives KEY_AXIS_1_UP.
QString axisKeycode(int axis, bool negative)
{
  return QStringLiteral("KEY_AXIS_%1_%2").arg(axis).arg(negative ? QStringLiteral("UP") : QStringLiteral("DOWN"));
}

QString hatKeycode(Uint8 value)
{
  switch (value)
  {
    case SDL_HAT_UP:
      return QStringLiteral("KEY_HAT_UP");
    case SDL_HAT_RIGHT:
      return QStringLiteral("KEY_HAT_RIGHT");
    case SDL_HAT_DOWN:
      return QStringLiteral("KEY_HAT_DOWN");
    case SDL_HAT_LEFT:
      return QStringLiteral("KEY_HAT_LEFT");
    default:
      return QStringLiteral("KEY_HAT_");  // the diagonals
  }
}

}  // namespace

SDLInputWorker::SDLInputWorker(QObject* parent) : QObject(parent)
{
}

SDLInputWorker::~SDLInputWorker()
{
  QObject::disconnect(m_appStateConnection);
}

// An instance id with no open handle, as after its device has gone, reports as "unknown joystick".
QString SDLInputWorker::joystickName(SDL_JoystickID instanceId) const
{
  const auto found = m_joysticks.find(instanceId);
  if (found == m_joysticks.end())
    return QStringLiteral("unknown joystick");
  return QString::fromUtf8(SDL_JoystickName(found->second));
}

bool SDLInputWorker::initialize()
{
  ScopedLogContext input(logContextInput);
  ScopedLogContext sdl(logContextSdl);

  // Any earlier run and SDL state are dropped first, so a repeated set-up starts afresh. m_running
  // goes up before SDL_Init and back down on failure, so run then returns at once.
  close();
  releaseSdl();
  m_running = true;

  // m_background is written on the application's thread through a direct connection and read by
  // the polling worker.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
  {
    QObject::disconnect(m_appStateConnection);
    m_appStateConnection = connect(
      app, &QGuiApplication::applicationStateChanged, app,
      [this](Qt::ApplicationState state) { m_background = state != Qt::ApplicationActive; }, Qt::DirectConnection);
  }

  // Set before SDL_Init so that it takes them when it starts.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_THREAD, "1");
  // Termination signals belong to the application; SDL would turn them into a quit event that
  // only this worker sees.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  if (SDL_Init(SDL_INIT_JOYSTICK) < 0)
  {
    logError("Failed to initialize : %s", SDL_GetError());
    m_running = false;
    return false;
  }
  m_sdlInitialized = true;

  SDL_JoystickEventState(SDL_ENABLE);
  refreshJoysticks();
  return true;
}

// Only lowers the flag. The loop sees it after its current pass and releases SDL itself, on the
// worker thread.
void SDLInputWorker::close()
{
  ScopedLogContext input(logContextInput);
  ScopedLogContext sdl(logContextSdl);
  if (m_sdlInitialized && m_running)
    logInfo("Closing.");
  m_running = false;
}

// A second call, such as the one on the thread's finish after the loop has already released SDL,
// returns at once. Axis directions are forgotten here without reporting releases.
void SDLInputWorker::releaseSdl()
{
  if (!m_sdlInitialized)
    return;
  for (const auto& [id, joystick] : m_joysticks)
    SDL_JoystickClose(joystick);
  m_joysticks.clear();
  m_axisDirections.clear();
  SDL_Quit();
  m_sdlInitialized = false;
}

void SDLInputWorker::releaseAxes()
{
  for (auto it = m_axisDirections.cbegin(); it != m_axisDirections.cend(); ++it)
    report(it->which, axisKeycode(it.key(), it->negative), Input::KeyUp);
  m_axisDirections.clear();
}

void SDLInputWorker::refreshJoysticks()
{
  // The directions are forgotten below; a held one is released first, or it would repeat on.
  releaseAxes();

  // A detached handle is closed too: SDL keeps it allocated until then.
  for (const auto& [id, joystick] : m_joysticks)
    SDL_JoystickClose(joystick);
  m_joysticks.clear();

  // Every attached device is reopened by index; one that fails to open is skipped.
  const int count = SDL_NumJoysticks();
  logInfo("Found %d joysticks", count);
  for (int index = 0; index < count; ++index)
  {
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick)
      continue;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    const int axes = SDL_JoystickNumAxes(joystick);
    const int buttons = SDL_JoystickNumButtons(joystick);
    const char* name = SDL_JoystickName(joystick);
    logInfo("JoyStick #%d is %s with %d buttons and %d axes", int(id), name ? name : "", buttons, axes);
    m_joysticks[id] = joystick;
    m_axisDirections.clear();
  }
}

void SDLInputWorker::run()
{
  ScopedLogContext input(logContextInput);
  ScopedLogContext sdl(logContextSdl);
  if (!m_running)
    return;

  // Each pass drains every queued event, then sleeps the rest of pollIntervalMs. The stop flag is
  // checked only after that sleep.
  QElapsedTimer pass;
  while (true)
  {
    pass.restart();
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
      if (event.type == SDL_QUIT)
      {
        releaseSdl();
        return;
      }
      handleEvent(event);
    }

    const qint64 elapsed = pass.elapsed();
    if (elapsed < pollIntervalMs)
      QThread::msleep(static_cast<unsigned long>(pollIntervalMs - elapsed));

    if (!m_running)
    {
      releaseSdl();
      return;
    }
  }
}

void SDLInputWorker::handleEvent(const SDL_Event& event)
{
  // Read once, so that every case for this event sees the same background state.
  const bool background = m_background;
  switch (event.type)
  {
    case SDL_JOYAXISMOTION:
      handleAxis(event.jaxis);
      break;
    case SDL_JOYHATMOTION:
      // In the background only a centred hat (a release) passes.
      if (!background || event.jhat.value == SDL_HAT_CENTERED)
        handleHat(event.jhat);
      break;
    case SDL_JOYBUTTONDOWN:
      if (!background)
        report(event.jbutton.which, QStringLiteral("KEY_BUTTON_%1").arg(event.jbutton.button), Input::KeyDown);
      break;
    // A release passes even in the background, so a button pressed before the switch is not left
    // held.
    case SDL_JOYBUTTONUP:
      report(event.jbutton.which, QStringLiteral("KEY_BUTTON_%1").arg(event.jbutton.button), Input::KeyUp);
      break;
    case SDL_JOYDEVICEADDED:
      logInfo("Detected device was added.");
      refreshJoysticks();
      break;
    case SDL_JOYDEVICEREMOVED:
      logInfo("Detected device was removed.");
      refreshJoysticks();
      break;
    default:
      if (!background)
        logWarning("Unhandled event: %d", int(event.type));
      break;
  }
}

// A direction is pressed past axisPressThreshold and released only below axisReleaseThreshold. A
// reading between the two changes nothing, so noise near one threshold does not toggle it. Each
// axis index holds at most one pressed direction.
void SDLInputWorker::handleAxis(const SDL_JoyAxisEvent& axis)
{
  // In int: the magnitude of -32768 does not fit the event's 16-bit value.
  const int value = axis.value;
  const int magnitude = std::abs(value);
  const auto pressed = m_axisDirections.constFind(axis.axis);

  if (magnitude > axisPressThreshold)
  {
    const bool negative = value < 0;
    if (pressed == m_axisDirections.constEnd())
    {
      if (m_background)
        return;  // a new press
      report(axis.which, axisKeycode(axis.axis, negative), Input::KeyDown);
      m_axisDirections.insert(axis.axis, {negative, axis.which});
    }
    else if (pressed->negative != negative)
    {
      // Reversed: the pressed direction is released; the next reading past the threshold
      // presses the other one.
      report(axis.which, axisKeycode(axis.axis, pressed->negative), Input::KeyUp);
      m_axisDirections.erase(pressed);
    }
  }
  else if (magnitude < axisReleaseThreshold && pressed != m_axisDirections.constEnd())
  {
    report(axis.which, axisKeycode(axis.axis, pressed->negative), Input::KeyUp);
    m_axisDirections.erase(pressed);
  }
}

// A centred hat releases the last direction pressed, so KEY_HAT_UP down is matched by KEY_HAT_UP
// up. With none yet, KEY_HAT_CENTERED is released and kept as the last keycode.
void SDLInputWorker::handleHat(const SDL_JoyHatEvent& hat)
{
  if (hat.value == SDL_HAT_CENTERED)
  {
    if (m_lastHatKeycode.isEmpty())
      m_lastHatKeycode = QStringLiteral("KEY_HAT_CENTERED");
    report(hat.which, m_lastHatKeycode, Input::KeyUp);
    return;
  }
  m_lastHatKeycode = hatKeycode(hat.value);
  report(hat.which, m_lastHatKeycode, Input::KeyDown);
}

// The joystick's name stands as the input name, so each report carries the device it came from.
void SDLInputWorker::report(SDL_JoystickID which, const QString& keycode, Input::KeyState state)
{
  Q_EMIT receivedInput(joystickName(which), keycode, state);
}
