#pragma once
// The few libcec calls the CEC worker makes, behind a seam of ours so that tests can script the
// adapter (the library's own adapter interface is far wider than what is used here).
// makeLibCECAdapter gives the program's: it holds the library instance CECInitialise returns.
//
// Threads: every call comes from the CEC thread, one at a time. open may block it for seconds.

#include <libcec/cectypes.h>

#include <QString>

#include <cstdint>
#include <memory>

class CECAdapter
{
public:
  static constexpr int maxAdapters = 10;

  virtual ~CECAdapter() = default;

  // CECInitialise with the configuration, which the library fills in (serverVersion among it).
  // False when the library gives no instance; the other calls are then never made.
  virtual bool initialise(CEC::libcec_configuration& configuration) = 0;
  virtual void initVideoStandalone() = 0;
  // DetectAdapters with room for maxAdapters descriptors, no device path, no quick scan; the
  // number found (0 or less: none). firstPort is set to the first one's port name when found.
  virtual int detectAdapters(QString& firstPort) = 0;
  virtual bool open(const QString& port, uint32_t timeoutMs) = 0;
  virtual void close() = 0;
  // CECDestroy: the instance is gone afterwards and no callback runs any more.
  virtual void destroy() = 0;
};

std::unique_ptr<CECAdapter> makeLibCECAdapter();
