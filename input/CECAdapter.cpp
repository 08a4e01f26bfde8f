#include "input/CECAdapter.h"

#include <libcec/cec.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
// CECInitialise starts the client's callback thread without waiting for it, and CECDestroy only
// waits for a thread it has seen running: destroyed before that thread got its first turn (a
// close right after the start, on a loaded machine), the instance is freed under the thread,
// which then crashes the process. The adapter therefore stands between the library and the
// worker's callbacks, notes the first one (the library delivers its log lines from that thread,
// and the worker's first adapter check, queued before any close, always logs), and destroy waits
// for it.
class LibCECAdapter final : public CECAdapter
{
public:
  ~LibCECAdapter() override { destroy(); }

  bool initialise(CEC::libcec_configuration& configuration) override
  {
    m_forward = configuration.callbacks ? *configuration.callbacks : CEC::ICECCallbacks{};
    m_forwardParam = configuration.callbackParam;
    m_callbacks.Clear();
    if (m_forward.logMessage)
      m_callbacks.logMessage = &LibCECAdapter::onLogMessage;
    if (m_forward.commandReceived)
      m_callbacks.commandReceived = &LibCECAdapter::onCommand;
    if (m_forward.alert)
      m_callbacks.alert = &LibCECAdapter::onAlert;
    // The worker's configuration keeps its own callbacks; the library gets a copy pointing here.
    CEC::libcec_configuration own = configuration;
    own.callbacks = &m_callbacks;
    own.callbackParam = this;
    m_instance = CECInitialise(&own);
    own.callbacks = configuration.callbacks;
    own.callbackParam = configuration.callbackParam;
    configuration = own;
    return m_instance != nullptr;
  }

  void initVideoStandalone() override { m_instance->InitVideoStandalone(); }

  int detectAdapters(QString& firstPort) override
  {
    CEC::cec_adapter_descriptor found[maxAdapters];
    const int count = m_instance->DetectAdapters(found, maxAdapters, nullptr, false);
    if (count > 0)
      firstPort = QString::fromUtf8(found[0].strComName);
    return count;
  }

  bool open(const QString& port, uint32_t timeoutMs) override
  {
    return m_instance->Open(port.toUtf8().constData(), timeoutMs);
  }

  void close() override { m_instance->Close(); }

  void destroy() override
  {
    if (!m_instance)
      return;
    {
      // Bounded: should the library deliver nothing, the instance goes as it did before.
      std::unique_lock lock(m_mutex);
      m_threadSeen.wait_for(lock, callbackThreadWait, [this] { return m_callbackThreadRunning; });
    }
    CECDestroy(m_instance);
    m_instance = nullptr;
  }

private:
  static constexpr std::chrono::seconds callbackThreadWait{2};

  static LibCECAdapter* self(void* param) { return static_cast<LibCECAdapter*>(param); }

  // On the library's callback thread.
  void noteCallbackThread()
  {
    {
      std::lock_guard lock(m_mutex);
      if (m_callbackThreadRunning)
        return;
      m_callbackThreadRunning = true;
    }
    m_threadSeen.notify_all();
  }

  static void CEC_CDECL onLogMessage(void* param, const CEC::cec_log_message* message)
  {
    self(param)->noteCallbackThread();
    self(param)->m_forward.logMessage(self(param)->m_forwardParam, message);
  }

  static void CEC_CDECL onCommand(void* param, const CEC::cec_command* command)
  {
    self(param)->noteCallbackThread();
    self(param)->m_forward.commandReceived(self(param)->m_forwardParam, command);
  }

  static void CEC_CDECL onAlert(void* param, const CEC::libcec_alert alert, const CEC::libcec_parameter parameter)
  {
    self(param)->noteCallbackThread();
    self(param)->m_forward.alert(self(param)->m_forwardParam, alert, parameter);
  }

  CEC::ICECAdapter* m_instance = nullptr;
  // Set in initialise, before the library starts its thread; read-only afterwards.
  CEC::ICECCallbacks m_forward{};
  void* m_forwardParam = nullptr;
  CEC::ICECCallbacks m_callbacks{};
  // m_mutex guards m_callbackThreadRunning (a leaf lock: nothing else is locked under it).
  std::mutex m_mutex;
  std::condition_variable m_threadSeen;
  bool m_callbackThreadRunning = false;
};
}  // namespace

std::unique_ptr<CECAdapter> makeLibCECAdapter()
{
  return std::make_unique<LibCECAdapter>();
}
