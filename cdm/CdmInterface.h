#pragma once
// The decryption module's binary interface, version 10, as the host and a module speak it: the
// host side (cdm::Host_10), the module side (cdm::ContentDecryptionModule_10), the value types
// that cross between them and the module file's entry points.
//
// Both sides are C++ classes of pure virtual operations called through their vtables across the
// library boundary, so the order of the operations in each class is the interface: never reorder,
// insert or remove one. Strings cross as (pointer, size) pairs without a terminating zero.
//
// Threads: the host is called on the thread that calls the module and on threads of the module's
// own; the module is called on the host's caller's thread (the demuxing thread).

#include <cstdint>

namespace cdm
{
// The interface version both sides speak; CreateCdmInstance and the host lookup check it.
constexpr int kModuleInterfaceVersion = 10;
constexpr int kHostInterfaceVersion = 10;

// Seconds since 1970-01-01 UTC.
using Time = double;

enum Status : uint32_t
{
  kSuccess = 0,
  kNeedMoreData = 1,
  kNoKey = 2,
  kInitializationError = 3,
  kDecryptError = 4,
  kDecodeError = 5,
  kDeferredInitialization = 6,
};

enum Exception : uint32_t
{
  kExceptionTypeError = 0,
  kExceptionNotSupportedError = 1,
  kExceptionInvalidStateError = 2,
  kExceptionQuotaExceededError = 3,
};

enum SessionType : uint32_t
{
  kTemporary = 0,
  kPersistentLicense = 1,
};

enum InitDataType : uint32_t
{
  kCenc = 0,
  kKeyIds = 1,
  kWebM = 2,
};

enum MessageType : uint32_t
{
  kLicenseRequest = 0,
  kLicenseRenewal = 1,
  kLicenseRelease = 2,
  kIndividualizationRequest = 3,
};

enum KeyStatus : uint32_t
{
  kUsable = 0,
  kInternalError = 1,
  kExpired = 2,
  kOutputRestricted = 3,
  kOutputDownscaled = 4,
  kStatusPending = 5,
  kReleased = 6,
};

enum StreamType : uint32_t
{
  kStreamTypeAudio = 0,
  kStreamTypeVideo = 1,
};

// The scheme of an encrypted sample: cenc is AES-128-CTR, cbcs AES-128-CBC with a pattern.
enum class EncryptionScheme : uint32_t
{
  kUnencrypted = 0,
  kCenc = 1,
  kCbcs = 2,
};

// One key the module holds for a session, as reported by OnSessionKeysChange.
struct KeyInformation
{
  const uint8_t* keyId;
  uint32_t keyIdSize;
  KeyStatus status;
  uint32_t systemCode;
};

// One run of a sample: clearBytes in the clear, then cipherBytes encrypted. Same layout as the
// media library's subsample entries, which the host passes through as they are.
struct SubsampleEntry
{
  uint32_t clearBytes;
  uint32_t cipherBytes;
};

// cbcs: of every (cryptByteBlock + skipByteBlock) 16-byte blocks the first cryptByteBlock are
// encrypted. {0, 0} means every block.
struct Pattern
{
  uint32_t cryptByteBlock;
  uint32_t skipByteBlock;
};

// One encrypted sample handed to Decrypt. With no subsamples the whole of data is encrypted.
struct InputBuffer_2
{
  const uint8_t* data;
  uint32_t dataSize;
  EncryptionScheme encryptionScheme;
  const uint8_t* keyId;
  uint32_t keyIdSize;
  const uint8_t* iv;
  uint32_t ivSize;
  const SubsampleEntry* subsamples;
  uint32_t numSubsamples;
  Pattern pattern;
  int64_t timestamp;  // microseconds
};

// A block of memory the host allocates for the module. Destroy frees it; the module never deletes.
class Buffer
{
public:
  virtual void Destroy() = 0;
  virtual uint32_t Capacity() const = 0;
  virtual uint8_t* Data() = 0;
  virtual void SetSize(uint32_t size) = 0;
  virtual uint32_t Size() const = 0;

protected:
  virtual ~Buffer() = default;
};

// Where Decrypt puts its result: a buffer from Host_10::Allocate and the sample's timestamp.
class DecryptedBlock
{
public:
  virtual void SetDecryptedBuffer(Buffer* buffer) = 0;
  virtual Buffer* DecryptedBuffer() = 0;
  virtual void SetTimestamp(int64_t timestamp) = 0;
  virtual int64_t Timestamp() const = 0;

  virtual ~DecryptedBlock() = default;
};

// Persistent storage; this host never offers any (CreateFileIO answers none).
class FileIO;
class FileIOClient;

// The host's side, called by the module.
class Host_10
{
public:
  virtual Buffer* Allocate(uint32_t capacity) = 0;
  virtual void SetTimer(int64_t delayMs, void* context) = 0;
  virtual Time GetCurrentWallTime() = 0;
  virtual void OnInitialized(bool success) = 0;
  virtual void OnResolveKeyStatusPromise(uint32_t promiseId, KeyStatus keyStatus) = 0;
  virtual void OnResolveNewSessionPromise(uint32_t promiseId, const char* sessionId, uint32_t sessionIdSize) = 0;
  virtual void OnResolvePromise(uint32_t promiseId) = 0;
  virtual void OnRejectPromise(uint32_t promiseId, Exception exception, uint32_t systemCode, const char* message,
                               uint32_t messageSize) = 0;
  virtual void OnSessionMessage(const char* sessionId, uint32_t sessionIdSize, MessageType messageType,
                                const char* message, uint32_t messageSize) = 0;
  virtual void OnSessionKeysChange(const char* sessionId, uint32_t sessionIdSize, bool hasAdditionalUsableKey,
                                   const KeyInformation* keys, uint32_t keyCount) = 0;
  virtual void OnExpirationChange(const char* sessionId, uint32_t sessionIdSize, Time newExpiryTime) = 0;
  virtual void OnSessionClosed(const char* sessionId, uint32_t sessionIdSize) = 0;
  virtual void SendPlatformChallenge(const char* serviceId, uint32_t serviceIdSize, const char* challenge,
                                     uint32_t challengeSize) = 0;
  virtual void EnableOutputProtection(uint32_t desiredProtectionMask) = 0;
  virtual void QueryOutputProtectionStatus() = 0;
  virtual void OnDeferredInitializationDone(StreamType streamType, Status status) = 0;
  virtual FileIO* CreateFileIO(FileIOClient* client) = 0;
  virtual void RequestStorageId(uint32_t version) = 0;

  virtual ~Host_10() = default;
};

// The module's side, called by the host. Only these operations are part of what the host uses;
// the module is released through Destroy, never deleted.
class ContentDecryptionModule_10
{
public:
  virtual void Initialize(bool allowDistinctiveIdentifier, bool allowPersistentState, bool useHwSecureCodecs) = 0;
  virtual void CreateSessionAndGenerateRequest(uint32_t promiseId, SessionType sessionType, InitDataType initDataType,
                                               const uint8_t* initData, uint32_t initDataSize) = 0;
  virtual void UpdateSession(uint32_t promiseId, const char* sessionId, uint32_t sessionIdSize, const uint8_t* response,
                             uint32_t responseSize) = 0;
  virtual void CloseSession(uint32_t promiseId, const char* sessionId, uint32_t sessionIdSize) = 0;
  virtual void TimerExpired(void* context) = 0;
  virtual Status Decrypt(const InputBuffer_2& encrypted, DecryptedBlock* decrypted) = 0;
  virtual void Destroy() = 0;

protected:
  virtual ~ContentDecryptionModule_10() = default;
};

// The host lookup handed to CreateCdmInstance: answers the host for that interface version (the
// user data given with it) or null.
using GetCdmHostFunc = void* (*)(int hostInterfaceVersion, void* userData);
}  // namespace cdm

// The module file's entry points, exported with C linkage under these names and looked up by
// name after loading. A module defines them; the host never links them.
extern "C"
{
  // Once per process, before the first instance.
  void InitializeCdmModule_4();
  // The module's own version text, zero-terminated.
  const char* GetCdmVersion();
  // A new module instance (a cdm::ContentDecryptionModule_10 for interface version 10) for the key
  // system given as raw bytes, or null.
  void* CreateCdmInstance(int interfaceVersion, const char* keySystem, uint32_t keySystemSize,
                          cdm::GetCdmHostFunc getHost, void* userData);
}

namespace cdm
{
using InitializeCdmModuleFunc = decltype(&::InitializeCdmModule_4);
using GetCdmVersionFunc = decltype(&::GetCdmVersion);
using CreateCdmInstanceFunc = decltype(&::CreateCdmInstance);

constexpr const char* kInitializeCdmModuleName = "InitializeCdmModule_4";
constexpr const char* kGetCdmVersionName = "GetCdmVersion";
constexpr const char* kCreateCdmInstanceName = "CreateCdmInstance";
}  // namespace cdm
