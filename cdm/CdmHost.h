#pragma once
// The host side of the decryption module: one module instance per key system, the temporary
// licence sessions opened from the streams' protection data, the licence requests posted to the
// current item's licence server, and per-packet decryption. The process-wide registry that creates
// hosts and routes the media library's callbacks to them is in CdmRegistry.h and CdmBridge.h.
//
// Threads: the media library's demuxing thread constructs the host (through the registry), calls
// initStream, closeStreamSession and decrypt, and destroys it. The module calls the Host_10
// operations on that thread during its own calls, or on threads of its own. m_mutex (the host
// lock) guards the promise maps, the pending messages and both session maps; promise completions
// run under it, on the settling thread, and never call back into the host. The module is never
// called with m_mutex held, so its synchronous callbacks can take it. The registry lock may be
// held while m_mutex is taken, never the reverse.
//
// Timers the module asks for are single-shot Qt timers of the asking thread; they fire only while
// that thread runs a Qt event loop (on the demuxing thread: during a licence request).

#include "cdm/CdmInterface.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

struct AVEncryptionInitInfo;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

class LicenseUrlSource;

// What a host needs from its surroundings.
struct CdmHostSetup
{
  cdm::CreateCdmInstanceFunc createInstance = nullptr;
  std::shared_ptr<const LicenseUrlSource> licenseUrls;
  // A licence request that has not finished by then is abandoned.
  std::chrono::milliseconds licenseTimeout{30000};
  // A module promise not settled by then counts as failed.
  std::chrono::milliseconds promiseTimeout{10000};
};

class CdmHost final : public cdm::Host_10
{
public:
  // Creates the module instance for the key system (raw bytes) and initialises it; see
  // initialized() right after.
  CdmHost(CdmHostSetup setup, const uint8_t* keySystem, uint32_t keySystemSize);
  // Destroys the module instance first.
  ~CdmHost() override;

  CdmHost(const CdmHost&) = delete;
  CdmHost& operator=(const CdmHost&) = delete;

  // Registers the media library's decryption callbacks and starts the module download; once, on
  // the GUI thread, before any playback. Defined in CdmBridge.cpp.
  static void startup(std::shared_ptr<const LicenseUrlSource> licenseUrls);
  // The host for a key system, or null; loads the module on first need. Defined in CdmRegistry.cpp.
  static CdmHost* get(const uint8_t* systemId, uint32_t systemIdSize);
  // The host serving a stream, or null. Defined in CdmRegistry.cpp.
  static CdmHost* forStream(const AVStream* stream);

  // True once the module has reported a successful initialisation.
  bool initialized() const { return m_initialized; }

  // Opens or reuses the session for the stream's protection data and sends the pending licence
  // requests; true when the stream is now served by this host.
  bool initStream(const AVEncryptionInitInfo& initData, const AVStream* stream);
  // Forgets the stream; the session closes with the last stream that uses it. Does not wait.
  void closeStreamSession(const AVStream* stream);
  // Decrypts the packet in place; true when it is clear now (or was never encrypted). Defined in
  // CdmDecrypt.cpp.
  bool decrypt(AVFormatContext* context, AVPacket* packet);

  // cdm::Host_10
  cdm::Buffer* Allocate(uint32_t capacity) override;
  void SetTimer(int64_t delayMs, void* context) override;
  cdm::Time GetCurrentWallTime() override;
  void OnInitialized(bool success) override;
  void OnResolveKeyStatusPromise(uint32_t promiseId, cdm::KeyStatus keyStatus) override;
  void OnResolveNewSessionPromise(uint32_t promiseId, const char* sessionId, uint32_t sessionIdSize) override;
  void OnResolvePromise(uint32_t promiseId) override;
  void OnRejectPromise(uint32_t promiseId, cdm::Exception exception, uint32_t systemCode, const char* message,
                       uint32_t messageSize) override;
  void OnSessionMessage(const char* sessionId, uint32_t sessionIdSize, cdm::MessageType messageType,
                        const char* message, uint32_t messageSize) override;
  void OnSessionKeysChange(const char* sessionId, uint32_t sessionIdSize, bool hasAdditionalUsableKey,
                           const cdm::KeyInformation* keys, uint32_t keyCount) override;
  void OnExpirationChange(const char* sessionId, uint32_t sessionIdSize, cdm::Time newExpiryTime) override;
  void OnSessionClosed(const char* sessionId, uint32_t sessionIdSize) override;
  void SendPlatformChallenge(const char* serviceId, uint32_t serviceIdSize, const char* challenge,
                             uint32_t challengeSize) override;
  void EnableOutputProtection(uint32_t desiredProtectionMask) override;
  void QueryOutputProtectionStatus() override;
  void OnDeferredInitializationDone(cdm::StreamType streamType, cdm::Status status) override;
  cdm::FileIO* CreateFileIO(cdm::FileIOClient* client) override;
  void RequestStorageId(uint32_t version) override;

private:
  using SimpleCompletion = std::function<void(bool success)>;
  using SessionCompletion = std::function<void(bool success, const char* sessionId, uint32_t sessionIdSize)>;
  // (session id, message) as the module gave them.
  using Message = std::pair<std::string, QByteArray>;

  struct ModuleDeleter
  {
    void operator()(cdm::ContentDecryptionModule_10* module) const { module->Destroy(); }
  };

  bool processPendingMessages();
  bool processMessage(const Message& message);
  uint32_t addPromise(SimpleCompletion completion);
  uint32_t addPromise(SessionCompletion completion);
  uint32_t nextPromiseId();  // m_mutex held
  // Waits until the promise is settled or the time limit passes; on time-out the promise is
  // dropped, so a late settlement finds nothing. True when it was settled.
  bool waitForPromise(uint32_t promiseId);

  const CdmHostSetup m_setup;
  // Cleared in the destructor so that a timer still queued on some thread does nothing.
  std::shared_ptr<CdmHost*> m_self;

  std::mutex m_mutex;
  std::unique_ptr<cdm::ContentDecryptionModule_10, ModuleDeleter> m_module;
  std::atomic<bool> m_initialized = false;
  uint32_t m_nextPromiseId = 0;
  std::map<uint32_t, SimpleCompletion> m_simplePromises;
  std::map<uint32_t, SessionCompletion> m_sessionPromises;
  std::condition_variable m_settled;
  std::list<Message> m_pendingMessages;
  std::map<const AVStream*, std::string> m_streamSessions;
  std::map<QByteArray, std::string> m_boxSessions;
};
