#pragma once
// The HDMI-CEC remote's worker: runs libcec on the CEC thread, keeps the first adapter open
// (looking for one at every check) and turns the commands libcec reports into key reports.
//
// Threads:
// - CEC thread (the worker's): init, checkAdapter (queued once by init, then from the check
//   timer), closeCec and adapterLost. Only it touches the adapter, m_portName, the timer and the
//   back-off.
// - libcec's own threads: onCecLogMessage, onCecCommand, onCecAlert. They read the settings
//   (safe from any thread), log and emit receivedInput; an alert hands the emptying of the port
//   name to the CEC thread by a queued call, so the port name needs no lock.
// - m_heldMutex guards m_heldKey (the key down not yet released), which a command, an alert and
//   closeCec reach from different threads. Nothing else is locked under it; it is released
//   before receivedInput is emitted.
// m_verbose is written only by init, before libcec calls back.

#include "input/CECAdapter.h"
#include "input/Input.h"
#include "input/InputTimer.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

struct SettingKey;

class Settings;

class CECInputWorker : public QObject
{
  Q_OBJECT
public:
  static constexpr int checkIntervalMs = 10000;
  static constexpr int maxRetryMs = 5 * 60 * 1000;
  static constexpr uint32_t openTimeoutMs = 10000;

  // settings may be null: every setting then reads as absent. Timers come from `timers`
  // (QtInputTimer when empty).
  CECInputWorker(std::shared_ptr<Settings> settings, std::unique_ptr<CECAdapter> adapter,
                 InputTimerFactory timers = {});
  ~CECInputWorker() override;

  // The name of a user-control code; empty for a code without one.
  static QString keyName(int code);
  // "N parameter(s) :" followed by "[i]=XX" for each parameter byte.
  static QString commandDump(const CEC::cec_command& command);

  // libcec's callbacks; param is the worker.
  static void onCecLogMessage(void* param, const CEC::cec_log_message* message);
  static void onCecCommand(void* param, const CEC::cec_command* command);
  static void onCecAlert(void* param, const CEC::libcec_alert alert, const CEC::libcec_parameter data);

Q_SIGNALS:
  void receivedInput(const QString& source, const QString& keycode, Input::KeyState keyState);

public Q_SLOTS:
  bool init();
  void closeCec();
  void checkAdapter();

private Q_SLOTS:
  // An alert dropped the connection: the next check closes the adapter and looks again.
  void adapterLost();

private:
  void openAdapter();
  void handleCommand(const CEC::cec_command& command);
  void handleButton(const CEC::cec_command& command, bool press, bool keyUpDown);
  void handleAlert(CEC::libcec_alert alert);
  void report(const QString& keycode, Input::KeyState keyState);
  // Reports KeyUp for a key still down (the connection went, or the worker closes).
  void releaseHeldKey();
  QVariant setting(const SettingKey& key) const;

  CEC::libcec_configuration m_configuration;
  CEC::ICECCallbacks m_callbacks;
  std::unique_ptr<CECAdapter> m_adapter;
  bool m_adapterReady = false;         // initialised and not yet destroyed
  QString m_portName;                  // empty: the next check looks for an adapter
  InputTimer* m_checkTimer = nullptr;  // child, made by init
  int m_retryMs = checkIntervalMs;     // the wait after the next failed open
  bool m_verbose = false;

  std::shared_ptr<Settings> m_settings;
  InputTimerFactory m_timerFactory;

  QMutex m_heldMutex;
  QString m_heldKey;  // guarded by m_heldMutex
};
