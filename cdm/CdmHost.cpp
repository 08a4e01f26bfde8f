/*
 * Hosts one instance of the decryption module and answers the module's calls back. The constructor
 * creates and initialises the instance. initStream turns a stream's protection data into a
 * protection-system box and either joins the session already open for an identical box or opens a
 * new one. It then posts the module's pending licence requests over HTTP and returns the answers
 * through UpdateSession. Each request to the module carries a promise id, and its completion waits
 * in one of two maps. The module's resolve and reject calls run and remove that completion under
 * m_mutex and wake waitForPromise through m_settled. Timers the module asks for reach it through
 * the weak m_self.
 */
#include "cdm/CdmHost.h"

#include "cdm/CdmBuffer.h"
#include "cdm/CdmRegistry.h"
#include "cdm/CdmTransfer.h"
#include "cdm/LicenseUrlSource.h"
#include "core/Log.h"
#include "core/ReplyGuard.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

extern "C"
{
#include <libavutil/encryption_info.h>
}

#include <algorithm>
#include <limits>

namespace
{
const std::string kLogContext = "Widevine";
// A licence is a few KiB.
constexpr qint64 kMaxLicenseBytes = 1024 * 1024;

// Gives the bytes as lowercase hex, for log lines.
std::string hexText(const void* data, uint32_t size)
{
  return QByteArray::fromRawData(static_cast<const char*>(data), int(size)).toHex().toStdString();
}

std::string text(const char* data, uint32_t size)
{
  // A null pointer gives an empty string whatever the size.
  return data ? std::string(data, size) : std::string();
}

void putBigEndian32(QByteArray& box, int offset, uint32_t value)
{
  // Writes the most significant byte first, so 82 is written as 00 00 00 52.
  for (int i = 0; i < 4; ++i)
    box[offset + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// A version-0 protection-system box, without key ids, from the stream's initialisation data.
QByteArray protectionBox(const AVEncryptionInitInfo& initData)
{
  // The layout is the box size, the type, version and flags, the 16-byte system id, the data size,
  // then the data. 4+4+4+16+4 makes the 32 header bytes, so 50 bytes of data give a box size of
  // 82.
  constexpr int kHeaderSize = 32;
  QByteArray box(kHeaderSize, '\0');
  putBigEndian32(box, 0, uint32_t(kHeaderSize) + initData.data_size);
  box.replace(4, 4, "pssh", 4);
  // version 0 and flags 0 are already zero
  box.replace(12, 16, reinterpret_cast<const char*>(initData.system_id), 16);
  putBigEndian32(box, 28, initData.data_size);
  box.append(reinterpret_cast<const char*>(initData.data), int(initData.data_size));
  return box;
}

// Qt drops a timer started on a thread without an event dispatcher; a thread that is no Qt thread
// (the media library's, the module's own) gets one from its first event loop, and keeps it.
void ensureEventDispatcher()
{
  if (!QAbstractEventDispatcher::instance())
    QEventLoop loop;
}
}  // namespace

CdmHost::CdmHost(CdmHostSetup setup, const uint8_t* keySystem, uint32_t keySystemSize)
  : m_setup(std::move(setup)), m_self(std::make_shared<CdmHost*>(this))
{
  ScopedLogContext context(kLogContext);
  // Without a factory there is no module, and every later module call checks m_module first.
  if (m_setup.createInstance)
  {
    void* instance = m_setup.createInstance(cdm::kModuleInterfaceVersion, reinterpret_cast<const char*>(keySystem),
                                            keySystemSize, &getCdmHost, static_cast<cdm::Host_10*>(this));
    m_module.reset(static_cast<cdm::ContentDecryptionModule_10*>(instance));
  }
  logDebug("Initializing CDM host for key system: %s", hexText(keySystem, keySystemSize));
  // No distinctive identifier, no persistent state, no hardware-secure codecs. The module reports
  // OnInitialized during this call, or it counts as failed.
  if (m_module)
    m_module->Initialize(false, false, false);
}

CdmHost::~CdmHost()
{
  // m_self goes first, so a timer that fires from now on finds it expired and never reaches the
  // module being destroyed.
  m_self.reset();
  m_module.reset();
}

bool CdmHost::initStream(const AVEncryptionInitInfo& initData, const AVStream* stream)
{
  ScopedLogContext context(kLogContext);
  // Any other system answers false, and cdmInitStream then tries the next entry.
  if (!isWidevineSystemId(initData.system_id, initData.system_id_size))
    return false;
  const QByteArray box = protectionBox(initData);

  {
    std::unique_lock lock(m_mutex);
    // Identical protection data shares one session: the stream joins it and no new licence is
    // requested.
    if (auto found = m_boxSessions.find(box); found != m_boxSessions.end())
    {
      const std::string session = found->second;
      m_streamSessions[stream] = session;
      logDebug("Reusing session for additional stream: %s.", session);
      lock.unlock();
      recordStreamHost(stream, this);
      return true;
    }
  }

  bool created = false;
  std::string session;
  // The completion writes into this frame's created and session; if the promise times out,
  // waitForPromise removes the completion before the frame goes.
  const uint32_t promiseId = addPromise(SessionCompletion([&](bool success, const char* id, uint32_t size) {
    created = success;
    if (success)
    {
      session = text(id, size);
      logDebug("New session created: %s.", session);
    }
  }));
  if (m_module)
    m_module->CreateSessionAndGenerateRequest(promiseId, cdm::kTemporary, cdm::kCenc,
                                              reinterpret_cast<const uint8_t*>(box.constData()), uint32_t(box.size()));
  // If the module never answers, created stays false and the stream is not taken.
  waitForPromise(promiseId);
  if (!created)
    return false;

  // A failed licence leaves the stream served: its packets go to the module and fail there.
  processPendingMessages();

  // A true answer here is logged as a stream that already had a host, and that host is
  // overwritten.
  if (recordStreamHost(stream, this))
    logDebug("Stream host reset; this shouldn't happen!");
  std::lock_guard lock(m_mutex);
  if (m_streamSessions.contains(stream))
    logDebug("Stream session ID reset; this shouldn't happen!");
  m_streamSessions[stream] = session;
  // Recording the box lets a later stream with the same data reuse this session.
  m_boxSessions[box] = session;
  return true;
}

void CdmHost::closeStreamSession(const AVStream* stream)
{
  ScopedLogContext context(kLogContext);
  std::string session;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_streamSessions.find(stream);
    // A stream without a session is left alone.
    if (found == m_streamSessions.end())
      return;
    session = found->second;
    m_streamSessions.erase(found);
    // A session shared by several streams stays open for the others.
    if (std::any_of(m_streamSessions.begin(), m_streamSessions.end(),
                    [&](const auto& entry) { return entry.second == session; }))
      return;
    // A stream that starts from now on gets a session of its own rather than the closing one.
    std::erase_if(m_boxSessions, [&](const auto& entry) { return entry.second == session; });
  }
  // Nothing waits for this promise, so its completion keeps its own copy of the session id.
  const uint32_t promiseId = addPromise(
    SimpleCompletion([session](bool success) { logDebug("Deleted session ID %s: %d.", session, int(success)); }));
  if (m_module)
    m_module->CloseSession(promiseId, session.data(), uint32_t(session.size()));
}

bool CdmHost::processPendingMessages()
{
  bool success = true;
  std::unique_lock lock(m_mutex);
  // The lock is released around each message so that the module's callbacks, which take m_mutex,
  // can run in the meantime. Messages queued during that time are handled in the same loop, and
  // the first failure stops the loop with the rest still queued.
  while (success && !m_pendingMessages.empty())
  {
    const Message message = std::move(m_pendingMessages.front());
    m_pendingMessages.pop_front();
    lock.unlock();
    success = processMessage(message);
    lock.lock();
  }
  return success;
}

bool CdmHost::processMessage(const Message& message)
{
  // The loop first: it gives this thread the event dispatcher that the network manager and the
  // time limit need.
  QEventLoop loop;
  QNetworkAccessManager network;
  // With no licence URL source, the request goes to an empty URL.
  const QUrl url(m_setup.licenseUrls ? m_setup.licenseUrls->url() : QString());
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  // The licence server is the page's, plain http included: its redirects are followed anywhere but
  // down from https or into an internal network it did not start in. Across origins only the
  // challenge and its type travel; the request carries nothing else.
  GuardedReply reply(network, request, kMaxLicenseBytes, RedirectScope::NoLessSecure, message.second);
  QByteArray body;
  CdmTransfer transfer(reply, kMaxLicenseBytes, [&body](const QByteArray& piece) {
    body += piece;
    return true;
  });

  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  // The flag tells an abort by the time limit apart from any other end of the reply.
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply.abort();
  });
  QObject::connect(&reply, &GuardedReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished has already sent its signal, so a loop started now would
  // never be quit.
  if (!reply.isFinished())
  {
    limit.start(m_setup.licenseTimeout);
    loop.exec();
  }
  // The time limit aborted the reply: there is nothing left to read.
  if (timedOut)
  {
    logWarning("Licence request timed out after %lld ms.", qlonglong(m_setup.licenseTimeout.count()));
    return false;
  }
  transfer.finish();
  // A refused redirect or an answer over its cap: only a whole licence from an allowed address
  // reaches the module.
  if (!transfer.refusal().isEmpty())
  {
    logWarning("Licence request stopped: %s.", transfer.refusal());
    return false;
  }
  const int status = reply.reply().attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A reply without an HTTP status reads as 0 and is refused here.
  if (status < 200 || status > 299)
  {
    logWarning("Bad response code: %i", status);
    return false;
  }
  if (reply.reply().error() != QNetworkReply::NoError)
  {
    logWarning("Licence request returned error %d.", int(reply.reply().error()));
    return false;
  }

  bool updated = false;
  const uint32_t promiseId = addPromise(SimpleCompletion([&updated](bool success) {
    updated = success;
    if (!success)
      logWarning("Message handling failure.");
  }));
  logDebug("Sending response for message for session: %s %d.", message.first, int(message.second.size()));
  if (m_module)
    m_module->UpdateSession(promiseId, message.first.data(), uint32_t(message.first.size()),
                            reinterpret_cast<const uint8_t*>(body.constData()), uint32_t(body.size()));
  // The licence counts only if the module settles this promise within the time limit.
  waitForPromise(promiseId);
  return updated;
}

uint32_t CdmHost::nextPromiseId()
{
  // The caller holds m_mutex. Ids that are still pending are skipped, so a counter that comes
  // round again never hands out an id already in use.
  for (;;)
  {
    const uint32_t id = m_nextPromiseId++;
    if (!m_simplePromises.contains(id) && !m_sessionPromises.contains(id))
      return id;
  }
}

uint32_t CdmHost::addPromise(SimpleCompletion completion)
{
  std::lock_guard lock(m_mutex);
  const uint32_t id = nextPromiseId();
  m_simplePromises.emplace(id, std::move(completion));
  return id;
}

uint32_t CdmHost::addPromise(SessionCompletion completion)
{
  std::lock_guard lock(m_mutex);
  const uint32_t id = nextPromiseId();
  m_sessionPromises.emplace(id, std::move(completion));
  return id;
}

bool CdmHost::waitForPromise(uint32_t promiseId)
{
  std::unique_lock lock(m_mutex);
  const auto pending = [&] { return m_simplePromises.contains(promiseId) || m_sessionPromises.contains(promiseId); };
  // The predicate is checked on every wake-up, so spurious wakes and the settling of other
  // promises do not end the wait early.
  if (m_settled.wait_for(lock, m_setup.promiseTimeout, [&] { return !pending(); }))
    return true;
  // Its completion refers to the caller's frame, which is about to go.
  m_simplePromises.erase(promiseId);
  m_sessionPromises.erase(promiseId);
  logWarning("Promise id %u not settled within %lld ms.", promiseId, qlonglong(m_setup.promiseTimeout.count()));
  return false;
}

cdm::Buffer* CdmHost::Allocate(uint32_t capacity)
{
  // The module owns the buffer and gives it back through Destroy, which deletes it.
  return new CdmBuffer(capacity);
}

void CdmHost::SetTimer(int64_t delayMs, void* context)
{
  ScopedLogContext logContext(kLogContext);
  // Qt takes an int and drops a negative delay.
  const int delay = int(std::clamp<int64_t>(delayMs, 0, std::numeric_limits<int>::max()));
  logDebug("Timer requested: %lldms %p", qlonglong(delay), context);
  ensureEventDispatcher();
  std::weak_ptr<CdmHost*> self = m_self;
  // The call runs later on this thread's event loop, and the weak pointer lets it do nothing once
  // the host is gone.
  QTimer::singleShot(delay, [self, context] {
    const auto host = self.lock();
    if (!host)
      return;
    ScopedLogContext timerLogContext(kLogContext);
    logDebug("Timer firing: %p", context);
    if ((*host)->m_module)
      (*host)->m_module->TimerExpired(context);
  });
}

cdm::Time CdmHost::GetCurrentWallTime()
{
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  // The result is seconds since the epoch as a double, counted in 100 ns ticks: 12345678 ticks
  // give 1.2345678.
  const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return double(ticks.count()) / 1e7;
}

void CdmHost::OnInitialized(bool success)
{
  ScopedLogContext context(kLogContext);
  logDebug("Initialized: %i", int(success));
  m_initialized = success;
}

void CdmHost::OnResolveKeyStatusPromise(uint32_t promiseId, cdm::KeyStatus keyStatus)
{
  ScopedLogContext context(kLogContext);
  // Only logged: no completion is looked up or removed for this kind of promise.
  logDebug("Key status promise resolved: %u %u", promiseId, unsigned(keyStatus));
}

void CdmHost::OnResolveNewSessionPromise(uint32_t promiseId, const char* sessionId, uint32_t sessionIdSize)
{
  ScopedLogContext context(kLogContext);
  {
    std::lock_guard lock(m_mutex);
    if (auto found = m_sessionPromises.find(promiseId); found != m_sessionPromises.end())
    {
      // The completion runs with m_mutex held and is removed right after.
      found->second(true, sessionId, sessionIdSize);
      m_sessionPromises.erase(found);
    }
  }
  // Waiters are woken after the lock is released; an id that nobody waits for any more only makes
  // them check again.
  m_settled.notify_all();
}

void CdmHost::OnResolvePromise(uint32_t promiseId)
{
  ScopedLogContext context(kLogContext);
  {
    std::lock_guard lock(m_mutex);
    if (auto found = m_simplePromises.find(promiseId); found != m_simplePromises.end())
    {
      found->second(true);
      m_simplePromises.erase(found);
    }
  }
  m_settled.notify_all();
}

void CdmHost::OnRejectPromise(uint32_t promiseId, cdm::Exception, uint32_t systemCode, const char* message,
                              uint32_t messageSize)
{
  ScopedLogContext context(kLogContext);
  logWarning("Promise id %u rejected: %d %s.", promiseId, int(systemCode), text(message, messageSize));
  {
    std::lock_guard lock(m_mutex);
    // A simple promise is looked for first, then a session promise, which gets no session id.
    if (auto found = m_simplePromises.find(promiseId); found != m_simplePromises.end())
    {
      found->second(false);
      m_simplePromises.erase(found);
    }
    else if (auto session = m_sessionPromises.find(promiseId); session != m_sessionPromises.end())
    {
      session->second(false, nullptr, 0);
      m_sessionPromises.erase(session);
    }
  }
  m_settled.notify_all();
}

void CdmHost::OnSessionMessage(const char* sessionId, uint32_t sessionIdSize, cdm::MessageType messageType,
                               const char* message, uint32_t messageSize)
{
  ScopedLogContext context(kLogContext);
  std::string session = text(sessionId, sessionIdSize);
  logDebug("New message for session: %s %d %d.", session, int(messageType), int(messageSize));
  std::lock_guard lock(m_mutex);
  // The message bytes are copied into the queue and are sent when initStream next calls
  // processPendingMessages.
  m_pendingMessages.emplace_back(std::move(session), QByteArray(message, int(messageSize)));
}

void CdmHost::OnSessionKeysChange(const char* sessionId, uint32_t sessionIdSize, bool hasAdditionalUsableKey,
                                  const cdm::KeyInformation* keys, uint32_t keyCount)
{
  ScopedLogContext context(kLogContext);
  logDebug("Key change: %s %d %d.", text(sessionId, sessionIdSize), int(hasAdditionalUsableKey), int(keyCount));
  for (uint32_t i = 0; keys && i < keyCount; ++i)
    logDebug("Key ID: %s %d %d.", hexText(keys[i].keyId, keys[i].keyIdSize), int(keys[i].status),
             int(keys[i].systemCode));
}

void CdmHost::OnExpirationChange(const char* sessionId, uint32_t sessionIdSize, cdm::Time newExpiryTime)
{
  ScopedLogContext context(kLogContext);
  logDebug("Expiration change: %s %f.", text(sessionId, sessionIdSize), newExpiryTime);
}

void CdmHost::OnSessionClosed(const char* sessionId, uint32_t sessionIdSize)
{
  ScopedLogContext context(kLogContext);
  const std::string session = text(sessionId, sessionIdSize);
  logDebug("Session closed: %s.", session);
  std::lock_guard lock(m_mutex);
  // Every stream on the closed session loses it, and its box can no longer be reused.
  std::erase_if(m_streamSessions, [&](const auto& entry) { return entry.second == session; });
  std::erase_if(m_boxSessions, [&](const auto& entry) { return entry.second == session; });
}

void CdmHost::SendPlatformChallenge(const char*, uint32_t serviceIdSize, const char*, uint32_t challengeSize)
{
  ScopedLogContext context(kLogContext);
  logDebug("Platform challenge: %d %d", int(serviceIdSize), int(challengeSize));
}

void CdmHost::EnableOutputProtection(uint32_t desiredProtectionMask)
{
  ScopedLogContext context(kLogContext);
  logDebug("Output protection: %d", int(desiredProtectionMask));
}

void CdmHost::QueryOutputProtectionStatus()
{
  ScopedLogContext context(kLogContext);
  logDebug("Output protection status queried");
}

void CdmHost::OnDeferredInitializationDone(cdm::StreamType streamType, cdm::Status status)
{
  ScopedLogContext context(kLogContext);
  logDebug("Deferred init completed: %d %d", int(streamType), int(status));
}

cdm::FileIO* CdmHost::CreateFileIO(cdm::FileIOClient* client)
{
  ScopedLogContext context(kLogContext);
  logDebug("File IO created: %p", static_cast<void*>(client));
  // No file storage is offered, so the module gets null.
  return nullptr;
}

void CdmHost::RequestStorageId(uint32_t version)
{
  ScopedLogContext context(kLogContext);
  // Only logged; no storage id is given.
  logDebug("Requested storage ID: %d", int(version));
}
