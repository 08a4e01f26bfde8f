/*
 * Runs libcec for the HDMI-CEC remote on the worker's thread. init configures and initialises the
 * adapter, then a check timer calls checkAdapter, which closes and reopens the first adapter found
 * whenever no port name is set, waiting longer after each failed open. libcec calls the static
 * callbacks on its own threads: commands become key reports through handleCommand and
 * handleButton, while alerts release a held key and queue adapterLost so the next check reopens.
 * report records the key held down under m_heldMutex, so closeCec or an alert can send its KeyUp.
 */
#include "input/CECInputWorker.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace
{
const QString source = QStringLiteral("CEC");
const char* const logContext = "CEC";

enum Opcode : int
{
  Standby = 0x36,
  Play = 0x41,
  DeckControl = 0x42,
  UserControlPressed = 0x44,
  UserControlReleased = 0x45,
  GiveOsdName = 0x46,
  GivePhysicalAddress = 0x83,
  VendorRemoteButtonDown = 0x8A,
  VendorRemoteButtonUp = 0x8B,
};

constexpr int returnButton = 0x91;

QString upperHex(int value)
{
  return QString::number(value, 16).toUpper();
}
}  // namespace

CECInputWorker::CECInputWorker(std::shared_ptr<Settings> settings, std::unique_ptr<CECAdapter> adapter,
                               InputTimerFactory timers)
  : m_adapter(std::move(adapter)), m_settings(std::move(settings)), m_timerFactory(std::move(timers))
{
  // Without a factory, checks use real Qt timers; tests pass their own.
  if (!m_timerFactory)
    m_timerFactory = [](QObject* parent) -> InputTimer* { return new QtInputTimer(parent); };
  m_configuration.Clear();
  m_callbacks.Clear();
}

CECInputWorker::~CECInputWorker() = default;

QVariant CECInputWorker::setting(const SettingKey& key) const
{
  return m_settings ? m_settings->get(key) : key.defaultValue();
}

bool CECInputWorker::init()
{
  ScopedLogContext context(logContext);
  // Cleared again so a repeated init does not add to what an earlier one set, such as a second
  // entry in deviceTypes.
  m_configuration.Clear();
  m_callbacks.Clear();

  m_verbose = setting(SettingsKeys::cecVerboseLogging).toBool();

  m_configuration.clientVersion = 0x40007;
  // At most size-1 bytes are copied, so the last byte keeps the zero Clear left and the name stays
  // terminated.
  std::strncpy(m_configuration.strDeviceName, "DorvTaldo", sizeof(m_configuration.strDeviceName) - 1);
  m_configuration.bActivateSource = 0;
  m_callbacks.logMessage = &CECInputWorker::onCecLogMessage;
  m_callbacks.commandReceived = &CECInputWorker::onCecCommand;
  m_callbacks.alert = &CECInputWorker::onCecAlert;
  // libcec hands callbackParam back to every callback as param, which each callback casts back to
  // this worker.
  m_configuration.callbackParam = this;
  m_configuration.callbacks = &m_callbacks;
  m_configuration.deviceTypes.Add(CEC::CEC_DEVICE_TYPE_RECORDING_DEVICE);
  m_configuration.bAutodetectAddress = 0;
  m_configuration.iPhysicalAddress = 0;
  m_configuration.baseDevice = CEC::CECDEVICE_AUDIOSYSTEM;
  m_configuration.bActivateSource = setting(SettingsKeys::cecActivateSource).toBool() ? 1 : 0;
  m_configuration.iHDMIPort = uint8_t(setting(SettingsKeys::cecHdmiPort).toInt());

  // On failure m_adapterReady stays false, so checkAdapter and closeCec leave the adapter alone,
  // and no check timer is made.
  if (!m_adapter || !m_adapter->initialise(m_configuration))
  {
    logError("Unable to initialize libCEC.");
    return false;
  }
  m_adapterReady = true;
  logInfo("libCEC was successfully initialized, found version %d", int(m_configuration.serverVersion));

  m_adapter->initVideoStandalone();

  // A failed Open holds this thread for seconds: the first check is a job of its own, so that the
  // start is logged and the timer made before it.
  QMetaObject::invokeMethod(this, &CECInputWorker::checkAdapter, Qt::QueuedConnection);

  // A child of the worker, so it lives on the CEC thread and its timeouts run checkAdapter there.
  m_checkTimer = m_timerFactory(this);
  connect(m_checkTimer, &InputTimer::timeout, this, &CECInputWorker::checkAdapter);
  m_checkTimer->start(checkIntervalMs);
  return true;
}

void CECInputWorker::checkAdapter()
{
  // An empty name means no open has succeeded yet, the last open failed, or adapterLost ran after
  // an alert.
  if (!m_adapterReady || !m_portName.isEmpty())
    return;
  // Closed first so a connection dropped by an alert is let go before looking again.
  m_adapter->close();
  openAdapter();
}

void CECInputWorker::openAdapter()
{
  ScopedLogContext context(logContext);
  QString port;
  const int count = m_adapter->detectAdapters(port);
  if (count <= 0)
    return;
  logInfo("libCEC found %d CEC adapters.", count);
  m_portName = port;

  if (m_adapter->open(m_portName, openTimeoutMs))
  {
    logInfo("Device %s was successfully openned", m_portName);
    m_retryMs = checkIntervalMs;
    // Puts back the regular interval after a success that followed failures.
    if (m_checkTimer && m_checkTimer->interval() != checkIntervalMs)
      m_checkTimer->start(checkIntervalMs);
    return;
  }

  logError("Opening device %s failed", m_portName);
  // Tried again at a later check, waiting longer after each failure: a failed Open is costly.
  m_portName.clear();
  // Example: the first failure restarts the timer at 10000 ms and sets the next wait to 20000;
  // later failures wait 20000, 40000 and so on, capped at 300000.
  if (m_checkTimer)
    m_checkTimer->start(m_retryMs);
  m_retryMs = std::min(m_retryMs * 2, maxRetryMs);
}

void CECInputWorker::adapterLost()
{
  // Runs on the CEC thread, which alone touches m_portName; handleAlert queues it instead of
  // clearing the name from libcec's thread.
  m_portName.clear();
}

void CECInputWorker::closeCec()
{
  ScopedLogContext context(logContext);
  // Deleting the timer first means no later check can reopen the adapter after it is destroyed.
  if (m_checkTimer)
  {
    m_checkTimer->stop();
    delete m_checkTimer;
    m_checkTimer = nullptr;
  }
  if (m_adapterReady)
  {
    logDebug("Closing libCEC.");
    m_portName.clear();
    m_adapter->destroy();
    m_adapterReady = false;
    // A key still down gets its KeyUp, so the manager is not left with it pressed.
    releaseHeldKey();
  }
}

void CECInputWorker::report(const QString& keycode, Input::KeyState keyState)
{
  {
    QMutexLocker lock(&m_heldMutex);
    // KeyPressed, a press with no release, leaves the held key as it was.
    if (keyState == Input::KeyDown)
      m_heldKey = keycode;
    else if (keyState == Input::KeyUp)
      m_heldKey.clear();
  }
  // Emitted after the lock is released; CECInput's connection carries it across threads.
  Q_EMIT receivedInput(source, keycode, keyState);
}

void CECInputWorker::releaseHeldKey()
{
  QString held;
  {
    QMutexLocker lock(&m_heldMutex);
    // The swap empties m_heldKey under the lock, so an alert and closeCec cannot both release the
    // same key.
    held.swap(m_heldKey);
  }
  if (!held.isEmpty())
    Q_EMIT receivedInput(source, held, Input::KeyUp);
}

QString CECInputWorker::commandDump(const CEC::cec_command& command)
{
  // Example: two bytes 0x01 and 0xAB give "2 parameter(s) :[0]=1[1]=AB", since upperHex does not
  // pad.
  QString dump = QStringLiteral("%1 parameter(s) :").arg(command.parameters.size);
  for (int i = 0; i < command.parameters.size; ++i)
    dump += QStringLiteral("[%1]=%2").arg(i).arg(upperHex(command.parameters.data[i]));
  return dump;
}

void CECInputWorker::onCecLogMessage(void* param, const CEC::cec_log_message* message)
{
  // Called on libcec's thread; m_verbose is only read here, having been written by init before
  // libcec starts.
  auto* worker = static_cast<CECInputWorker*>(param);
  ScopedLogContext context(logContext);
  // A missing message text is logged as empty.
  const char* text = message->message ? message->message : "";
  switch (message->level)
  {
    case CEC::CEC_LOG_ERROR:
      logError("libCEC ERROR: %s", text);
      break;
    case CEC::CEC_LOG_WARNING:
      logWarning("libCEC WARNING: %s", text);
      break;
    case CEC::CEC_LOG_NOTICE:
      logInfo("libCEC NOTICE: %s", text);
      break;
    case CEC::CEC_LOG_DEBUG:
      if (worker->m_verbose)
        logDebug("libCEC DEBUG: %s", text);
      break;
    default:
      break;
  }
}

void CECInputWorker::onCecCommand(void* param, const CEC::cec_command* command)
{
  // handleCommand therefore runs on libcec's thread, not on the worker's.
  static_cast<CECInputWorker*>(param)->handleCommand(*command);
}

void CECInputWorker::onCecAlert(void* param, const CEC::libcec_alert alert, const CEC::libcec_parameter)
{
  static_cast<CECInputWorker*>(param)->handleAlert(alert);
}

void CECInputWorker::handleCommand(const CEC::cec_command& command)
{
  ScopedLogContext context(logContext);
  // Read for each command, so a change to the setting takes effect without a new init.
  const bool keyUpDown = setting(SettingsKeys::cecUseKeyUpDown).toBool();
  const int opcode = int(command.opcode);
  if (m_verbose)
    logDebug("CecCommand received 0x%s,%s", upperHex(opcode), commandDump(command));

  switch (opcode)
  {
    case Standby:
      logDebug("CecCommand : Got a standby Request");
      report(QStringLiteral("KEY_SUSPEND"), Input::KeyPressed);
      break;
    case Play:
      report(QStringLiteral("KEY_PLAY"), Input::KeyPressed);
      break;
    case DeckControl:
      // A DeckControl with no parameter, or with a first byte other than 1 to 3, reports nothing.
      if (command.parameters.size > 0)
      {
        switch (command.parameters.data[0])
        {
          case 1:
            report(QStringLiteral("KEY_SEEKFWD"), Input::KeyPressed);
            break;
          case 2:
            report(QStringLiteral("KEY_SEEKBCK"), Input::KeyPressed);
            break;
          case 3:
            report(QStringLiteral("KEY_STOP"), Input::KeyPressed);
            break;
          default:
            break;
        }
      }
      break;
    case UserControlPressed:
    case VendorRemoteButtonDown:
      handleButton(command, true, keyUpDown);
      break;
    case UserControlReleased:
    case VendorRemoteButtonUp:
      handleButton(command, false, keyUpDown);
      break;
    case GiveOsdName:
    // Ignored without the unhandled-command log.
    case GivePhysicalAddress:
      break;
    default:
      logDebug("Unhandled CEC command 0x%s, %s", upperHex(opcode), commandDump(command));
      break;
  }
}

void CECInputWorker::handleButton(const CEC::cec_command& command, bool press, bool keyUpDown)
{
  if (m_verbose)
    logDebug("CecCommand button (Down= %d)", press ? 1 : 0);
  // A command without a parameter byte gives code 0, which goes through keyName like any other
  // code.
  const int code = command.parameters.size > 0 ? command.parameters.data[0] : 0;

  // Only the press of this code is special; its release goes through keyName below.
  if (press && code == returnButton)
  {
    report(QStringLiteral("KEY_BACK"), keyUpDown ? Input::KeyDown : Input::KeyPressed);
    return;
  }
  const QString name = keyName(code);
  if (name.isEmpty())
    return;
  // With keyUpDown, a press and a release give KeyDown then KeyUp; without it, the press alone
  // gives KeyPressed and the release reports nothing.
  if (keyUpDown)
    report(name, press ? Input::KeyDown : Input::KeyUp);
  else if (press)
    report(name, Input::KeyPressed);
}

void CECInputWorker::handleAlert(CEC::libcec_alert alert)
{
  ScopedLogContext context(logContext);
  const char* name = nullptr;
  switch (alert)
  {
    // Logged only: the adapter is not reopened.
    case CEC::CEC_ALERT_SERVICE_DEVICE:
      logError("libCEC : Alert CEC_ALERT_SERVICE_DEVICE");
      return;
    case CEC::CEC_ALERT_CONNECTION_LOST:
      name = "CEC_ALERT_CONNECTION_LOST";
      break;
    case CEC::CEC_ALERT_PERMISSION_ERROR:
      name = "CEC_ALERT_PERMISSION_ERROR";
      break;
    case CEC::CEC_ALERT_PORT_BUSY:
      name = "CEC_ALERT_PORT_BUSY";
      break;
    // Any other alert is ignored.
    default:
      return;
  }
  logError("libCEC : Alert %s", name);
  logDebug("libCEC : Reopenning adapter");
  // The remote is gone with the connection: a key still down would repeat for ever.
  releaseHeldKey();
  // Queued, so the port name is cleared on the CEC thread and the next check reopens the adapter.
  QMetaObject::invokeMethod(this, &CECInputWorker::adapterLost, Qt::QueuedConnection);
}
