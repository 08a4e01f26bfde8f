#include "input/CECAdapter.h"

#include <libcec/cec.h>

namespace
{
class LibCECAdapter final : public CECAdapter
{
public:
  ~LibCECAdapter() override { destroy(); }

  bool initialise(CEC::libcec_configuration& configuration) override
  {
    m_instance = CECInitialise(&configuration);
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
    if (m_instance)
      CECDestroy(m_instance);
    m_instance = nullptr;
  }

private:
  CEC::ICECAdapter* m_instance = nullptr;
};
}

std::unique_ptr<CECAdapter> makeLibCECAdapter()
{
  return std::make_unique<LibCECAdapter>();
}
