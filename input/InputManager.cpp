/*
 * Builds the timers and listens to the maps in the constructor; initialize then loads the maps and
 * adds the sources. Each report goes through remapInput, which asks the maps and emits hostInput.
 * The current actions, the pending long action and the two timers are state shared by remapInput,
 * autoRepeatedInput and emitLongAction.
 */
#include "input/InputManager.h"

#include "input/CECInput.h"
#include "input/EventFilter.h"
#include "input/InputMapping.h"
#include "input/KeyboardInput.h"
#include "input/SDLInput.h"
#include "input/WindowsMediaKeysInput.h"

#include "core/Log.h"

#include <utility>

InputManager::InputManager(InputTimerFactory timers)
  : m_timerFactory(timers ? std::move(timers)
                          : [](QObject* parent) -> InputTimer* { return new QtInputTimer(parent); }),
    m_mapping(new InputMapping(this))
{
  // Made here rather than in initialize, so that no report can ever meet a missing timer.
  m_longPressTimer = m_timerFactory(this);
  connect(m_longPressTimer, &InputTimer::timeout, this, &InputManager::longPressed);
  m_autoRepeatTimer = m_timerFactory(this);
  // The timer's timeout passes empty source and key code, which autoRepeatedInput ignores; it
  // repeats m_currentActions.
  connect(
    m_autoRepeatTimer, &InputTimer::timeout, m_autoRepeatTimer, [this] { autoRepeatedInput(QString(), QString()); },
    Qt::DirectConnection);
  // Each change of the maps replays the reports that waited for them.
  connect(m_mapping, &InputMapping::mappingChanged, this, &InputManager::handleWaitingReports);
}

InputManager::~InputManager()
{
  m_pendingLongAction.reset();
  m_currentActions.clear();
  delete m_mapping;
  m_inputs.clear();
}

void InputManager::initialize()
{
  ScopedLogContext context("InputManager");
  logDebug("Initializing.");

  m_mapping->loadMappings();

  addInput(KeyboardInput::instance());
  addInput(std::make_shared<WindowsMediaKeysInput>(m_mediaKeysHost));
  addInput(std::make_shared<SDLInput>());
  addInput(std::make_shared<CECInput>(m_settings));
}

bool InputManager::addInput(const std::shared_ptr<Input>& input)
{
  ScopedLogContext manager("InputManager");
  ScopedLogContext name(input->inputName().toStdString());
  if (!input->initInput())
  {
    logWarning(Input::initFailedText);
    return false;
  }
  logInfo("Successfully inited input");
  m_inputs << input;

  connect(input.get(), &Input::receivedInput, this, &InputManager::remapInput);
  connect(input.get(), &Input::autoRepeatedInput, this, &InputManager::autoRepeatedInput);
  connect(this, &InputManager::hostInput, this, [this] {
    if (m_hideCursor)
      m_hideCursor();
  });
  return true;
}

void InputManager::releaseHeldKey()
{
  EventFilter::instance().releaseHeldKey();
}

void InputManager::handleWaitingReports()
{
  // The list is emptied before the replay, so a report that has to wait again goes into a fresh
  // list, not the one being iterated.
  const QList<Report> waiting = std::exchange(m_waitingReports, {});
  for (const Report& report : waiting)
    remapInput(report.source, report.keycode, report.keyState);
}

void InputManager::remapInput(const QString& source, const QString& keycode, Input::KeyState keyState)
{
  if (!m_mapping->isLoaded())
  {
    // From the 65th report on, reports are dropped without a log.
    if (m_waitingReports.size() < maxWaitingReports)
      m_waitingReports << Report{source, keycode, keyState};
    return;
  }

  ScopedLogContext context("InputManager");
  logDebug("Input received: source: %s keycode: %s:%d", source, keycode, int(keyState));

  if (keyState == Input::KeyUp)
  {
    m_autoRepeatTimer->stop();
    m_currentActions.clear();
    emitLongAction(false);
    return;
  }

  // Cleared before mapping, so a new key stops the previous key's repeats even when it maps to
  // nothing.
  m_currentActions.clear();
  QStringList actions;
  for (const InputActionPtr& action : m_mapping->mapToAction(source, keycode))
  {
    switch (action->type())
    {
      case InputAction::Single:
        actions << QString::fromStdString(static_cast<const SingleAction&>(*action).action);
        break;
      case InputAction::List:
        for (const std::string& text : static_cast<const ListAction&>(*action).actions)
          actions << QString::fromStdString(text);
        break;
      // A long action with no long text is skipped entirely, short text included. Only one long
      // action can be pending at a time. While one is pending, later long actions, from this key
      // or a later one before any KeyUp, emit their short text at once.
      case InputAction::Long:
      {
        auto longAction = std::static_pointer_cast<const LongAction>(action);
        if (longAction->longAction.empty())
          break;
        if (!m_pendingLongAction)
        {
          m_pendingLongAction = std::move(longAction);
          m_longPressTimer->start(longPressMs);
        }
        else if (!longAction->shortAction.empty())
        {
          actions << QString::fromStdString(longAction->shortAction);
        }
        break;
      }
      default:
        break;
    }
  }

  // For example, ["up", "", "up"] becomes ["up"]; removeDuplicates keeps the first of each.
  actions.removeAll(QString());
  if (actions.isEmpty())
    return;
  actions.removeDuplicates();
  m_currentActions = actions;
  m_sourceRepeatsItself = keyState == Input::KeyDownStart;
  // Only KeyDown starts the manager's repeats. KeyDownStart relies on the source, and KeyPressed
  // never repeats.
  if (keyState == Input::KeyDown)
    m_autoRepeatTimer->start(firstRepeatMs);

  logDebug("Emit input action: %s", actions);
  Q_EMIT hostInput(actions);
}

void InputManager::autoRepeatedInput(const QString& source, const QString& keycode)
{
  Q_UNUSED(source);
  Q_UNUSED(keycode);
  if (m_currentActions.isEmpty())
    return;
  logDebug("Emit input action (autorepeat): %s", m_currentActions);
  // A copy: a receiver may come back into the manager while the signal runs.
  const QStringList actions = m_currentActions;
  Q_EMIT hostInput(actions);
  // The first repeat comes at 650 ms, then every 60 ms: 650, 710, 770 and so on. A self-repeating
  // source leaves the interval alone.
  if (!m_sourceRepeatsItself)
    m_autoRepeatTimer->setInterval(repeatMs);
}

void InputManager::longPressed()
{
  emitLongAction(true);
}

void InputManager::emitLongAction(bool isLong)
{
  // Stopped on both paths. A KeyUp at 300 ms emits the short action. A hold past 500 ms emits the
  // long one, and the later KeyUp then finds nothing pending.
  m_longPressTimer->stop();
  if (!m_pendingLongAction)
    return;
  const std::string& chosen = isLong ? m_pendingLongAction->longAction : m_pendingLongAction->shortAction;
  const QString action = QString::fromStdString(chosen);
  // Reset before the emission, so a receiver that calls back into the manager sees nothing
  // pending.
  m_pendingLongAction.reset();
  if (action.isEmpty())
    return;
  logDebug("Emit input action (%s):%s", isLong ? "long" : "short", action);
  Q_EMIT hostInput({action});
}
