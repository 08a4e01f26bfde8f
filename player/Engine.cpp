/*
 * Engine is the page's player object: most slots wrap their work in a job that dispatch runs on
 * the engine thread, returning a deferred response whose real map deliverDeferred later hands to
 * the host through a queued call. Setting writes resolve a name through engineSettingIds to a
 * typed id and fall back to setSettingByName. queue refuses an item with a bad start position or
 * address before anything sees it, stores its licence URL, then loads it and applies its settings.
 * teardown answers its deferred index only once the subclass's restore promise settles.
 */
#include "player/Engine.h"

#include "bridge/DeferredReply.h"
#include "core/CoroPromise.h"
#include "core/Utils.h"
#include "player/LicenseUrlStore.h"
#include "player/PlaybackAddress.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// Success when ok, otherwise the given failure code, as the page's reply map.
QVariantMap reply(bool ok, ResponseCode failure)
{
  return AttributeResponse(ok ? ResponseCode::Success : failure).toMap();
}

// A missing key reads as an empty value.
QVariant path(const QVariantMap& map, std::initializer_list<const char*> keys)
{
  // Walks nested maps one key at a time: {"decision", "selectedVideoStream", "width"} reads
  // media.decision.selectedVideoStream.width; a missing or non-map level becomes an empty map, so
  // the result is empty, reading as 0 or "".
  QVariant value = map;
  for (const char* key : keys)
    value = value.toMap().value(QString::fromLatin1(key));
  return value;
}

bool isHdrTransfer(const QString& colorTrc)
{
  // Only the PQ and HLG transfer names count as HDR; any other value, empty included, is SDR.
  return colorTrc == QLatin1String("smpte2084") || colorTrc == QLatin1String("arib-std-b67");
}

// The whole seconds of a start position, or nothing when they are not a number an int holds.
std::optional<int> wholeSeconds(double seconds)
{
  // Both bounds are exclusive so truncation toward zero still fits an int: 2147483647.9 gives
  // 2147483647, -2147483648.9 gives -2147483648, 12.7 gives 12; NaN and infinities are refused.
  if (!std::isfinite(seconds) || seconds <= -2147483649.0 || seconds >= 2147483648.0)
    return std::nullopt;
  return static_cast<int>(seconds);
}

// An empty address names nothing (no item, no subtitle, no licence server) and passes.
bool refusesAddress(const char* kind, const QString& address)
{
  // Whether a scheme is accepted is left to isPlaybackAddress.
  if (address.isEmpty() || isPlaybackAddress(address))
    return false;
  logWarning("Refused the %s address \"%s\": only http, https and local files are played", kind, address);
  return true;
}
}  // namespace

Engine::Engine(QObject* parent) : SimpleConnector(parent)
{
  // Registered so PlaybackState can travel in queued signals to receivers on other threads.
  qRegisterMetaType<PlaybackState>("PlaybackState");
  // Signal to signal: every onResumed also emits onPlaying.
  connect(this, &Engine::onResumed, this, &Engine::onPlaying);
}

const std::map<QString, Engine::Setting>& Engine::engineSettingIds()
{
  // The ids only the queue path applies (start position, frame rate, profiles, size, HDR) are left
  // out, so the page cannot write them by name.
  static const std::map<QString, Setting> ids{
    {QStringLiteral("hardwareDecodingEnabled"), HardwareDecodingEnabled},
    {QStringLiteral("playbackRate"), PlaybackRate},
    {QStringLiteral("volume"), Volume},
    {QStringLiteral("deinterlacingEnabled"), DeinterlacingEnabled},
    {QStringLiteral("refreshRateSwitchingEnabled"), RefreshRateSwitchingEnabled},
    {QStringLiteral("refreshRateSwitchingDelayMilliseconds"), RefreshRateSwitchingDelayMilliseconds},
    {QStringLiteral("resolutionSwitchingEnabled"), ResolutionSwitchingEnabled},
    {QStringLiteral("hdrSwitchingEnabled"), HdrSwitchingEnabled},
  };
  return ids;
}

QVariantMap Engine::set(const QVariantMap& data)
{
  // The refusal is returned at once on the caller's thread, without a deferred index.
  if (const std::optional<QVariantMap> refused = refuseOversized(data))
    return *refused;
  return dispatch([this, data] { return SimpleConnector::set(data); });
}

ResponseCode Engine::setAttribute(const QString& name, const QVariant& value)
{
  const auto& ids = engineSettingIds();
  const auto it = ids.find(name);
  if (it != ids.end())
  {
    // A known name is answered by setSettingById; names not in the map go to setSettingByName,
    // whose base answers UnknownAttribute.
    const ResponseCode code = setSettingById(it->second, value);
    if (code != ResponseCode::UnknownAttribute)
      return code;
  }
  return setSettingByName(name, value);
}

ResponseCode Engine::setSettingByName(const QString&, const QVariant&)
{
  return ResponseCode::UnknownAttribute;
}

ResponseCode Engine::setSettingById(Setting id, const QVariant& value)
{
  return applySetting(id, value) ? ResponseCode::Success : ResponseCode::AttributeWriteFailed;
}

QVariant Engine::shrinkTo(const QString& position, int width, int height, int edgeGutterX, int edgeGutterY,
                          bool stackedAbove)
{
  // Only -1 is the fill marker, so any size below it or any negative gutter is answered
  // InvalidType before m_fullSize or the video changes.
  if (width < -1 || height < -1 || edgeGutterX < 0 || edgeGutterY < 0)
  {
    logWarning("Refused to place the video at %dx%d with gutters %d,%d: negative size", width, height, edgeGutterX,
               edgeGutterY);
    return AttributeResponse(ResponseCode::InvalidType).toMap();
  }
  // Full size needs both directions to fill: (-1, 300) is not full size.
  m_fullSize = width == -1 && height == -1;
  // Nothing larger than the window: a video the size of many windows costs the whole frame time,
  // and one past the renderer's limit is not drawn at all.
  const QSizeF window = m_host ? m_host->windowSize() : QSizeF();
  // In a 1920x1080 window, width 4000 becomes 1920, height -1 stays -1 and a gutter of 50 stays
  // 50.
  const auto clamp = [](int value, double limit) { return value == -1 ? -1.0 : std::min<double>(value, limit); };
  double w = width, h = height, gutterX = edgeGutterX, gutterY = edgeGutterY;
  if (!window.isEmpty())
  {
    w = clamp(width, window.width());
    h = clamp(height, window.height());
    gutterX = std::min<double>(edgeGutterX, window.width());
    gutterY = std::min<double>(edgeGutterY, window.height());
  }
  // With no host nothing moves, yet the reply is still Success.
  if (m_host)
    m_host->positionVideo(position, w, h, gutterX, gutterY, stackedAbove);
  return AttributeResponse(ResponseCode::Success).toMap();
}

QVariant Engine::play()
{
  // doPlay runs through dispatch; false becomes PlayFailed.
  return dispatch([this] { return reply(doPlay(), ResponseCode::PlayFailed); });
}

QVariant Engine::pause()
{
  return dispatch([this] { return reply(doPause(), ResponseCode::PauseFailed); });
}

QVariant Engine::stop()
{
  return dispatch([this] { return reply(doStop(), ResponseCode::StopFailed); });
}

QVariant Engine::seekTo(qulonglong positionMs)
{
  return dispatch([this, positionMs] { return reply(doSeekTo(positionMs), ResponseCode::SeekFailed); });
}

QVariantMap Engine::queue(const QVariantMap& media)
{
  return dispatch([this, media] { return runQueue(media); });
}

QVariantMap Engine::command(const QString& command)
{
  return dispatch([this, command] { return reply(doCommand(command), ResponseCode::CommandFailed); });
}

QString Engine::GetPlaybackStateAsString(PlaybackState state)
{
  switch (state)
  {
    case PlaybackState::Stopped:
      return QStringLiteral("Stopped");
    case PlaybackState::Playing:
      return QStringLiteral("Playing");
    // Any state other than Stopped and Playing reads as "Paused".
    default:
      return QStringLiteral("Paused");
  }
}

QVariantMap Engine::teardown()
{
  // Not dispatched: doTeardown is called on the caller's thread, and the deferred response returns
  // at once while answerTeardown waits for the restore.
  const int index = takeDeferredIndex();
  answerTeardown(index, doTeardown());
  return makeDeferredResponse(index);
}

// Any settled restore is a finished teardown (the display may have had nothing to restore); only
// a rejected one failed.
std::shared_ptr<Promise<void>> Engine::answerTeardown(int index, std::shared_ptr<Promise<bool>> restore)
{
  // The restore's bool is ignored, so true and false both answer Success.
  ResponseCode code = ResponseCode::Success;
  try
  {
    co_await restore;
  }
  catch (const std::exception& e)
  {
    logWarning("Teardown failed: %s", e.what());
    code = ResponseCode::TeardownFailed;
  }
  // Reached once whether the restore settled or was rejected, so the page always gets its deferred
  // reply.
  deliverDeferred(index, AttributeResponse(code).toMap());
}

QVariantMap Engine::dispatch(std::function<QVariantMap()> job)
{
  QThread* thread = engineThread();
  // Inline when there is no engine thread, the caller is already on it, or there is no context to
  // post to; the job's real map is then returned directly.
  if (!thread || thread == QThread::currentThread() || !engineContext())
    return job();
  const int index = takeDeferredIndex();
  // The job is moved into the queued call, runs in the engine context's thread, and its map goes
  // to the same index the caller was given.
  QMetaObject::invokeMethod(
    engineContext(), [this, index, job = std::move(job)] { deliverDeferred(index, job()); }, Qt::QueuedConnection);
  return makeDeferredResponse(index);
}

void Engine::runOnEngineThread(std::function<void()> job)
{
  QThread* thread = engineThread();
  if (!thread || thread == QThread::currentThread() || !engineContext())
  {
    job();
    return;
  }
  QMetaObject::invokeMethod(engineContext(), std::move(job), Qt::QueuedConnection);
}

void Engine::deliverDeferred(int index, const QVariantMap& value)
{
  // Queued even on the GUI thread: the page must have the deferred reply before its value.
  QMetaObject::invokeMethod(
    this,
    [this, index, value] {
      // The host is read when the call runs, so a host cleared meanwhile drops the reply.
      if (m_host)
        m_host->deferredReturnValueAvailable(index, value);
    },
    Qt::QueuedConnection);
}

QVariantMap Engine::runQueue(const QVariantMap& media)
{
  ScopedLogContext context("Engine");
  const QString url = media.value(QStringLiteral("url")).toString();
  const QVariant startPosition = media.value(QStringLiteral("startPositionSeconds"));
  const QString licenseUrl = media.value(QStringLiteral("mediaLicenseUrl")).toString();
  // Missing nested keys read as 0 or empty text, so index 0 and an empty subtitle URL are passed
  // on as such.
  const int audioIndex = path(media, {"audio", "index"}).toInt();
  const int subtitleIndex = path(media, {"subtitle", "index"}).toInt();
  const QString subtitleUrl = path(media, {"subtitle", "url"}).toString();
  const float frameRate = media.value(QStringLiteral("effectiveFrameRate")).toFloat();
  const QString videoProfile = path(media, {"decision", "selectedVideoStream", "profile"}).toString();
  const QString audioProfile = path(media, {"decision", "selectedAudioStream", "profile"}).toString();
  const QString subtitleProfile = path(media, {"decision", "selectedSubtitleStream", "profile"}).toString();
  const int videoWidth = path(media, {"decision", "selectedVideoStream", "width"}).toInt();
  const int videoHeight = path(media, {"decision", "selectedVideoStream", "height"}).toInt();
  const bool isHdr = isHdrTransfer(path(media, {"decision", "selectedVideoStream", "colorTrc"}).toString());

  logInfo("Queue media: %s", variantMapToJson(media));
  logDebug("Queue called with startPositionSeconds=%s", startPosition.toString());
  logDebug("Queue called with audio.index=%d", audioIndex);
  logDebug("Queue called with subtitle.index=%d subtitle.url=%s", subtitleIndex, subtitleUrl);

  // Refused before anything sees the item: the current one plays on with its licence server.
  const std::optional<int> startSeconds = wholeSeconds(startPosition.toDouble());
  if (!startSeconds)
    logWarning("Refused the start position %s: not a number of seconds an int holds", startPosition.toString());
  // The first refusal stops the checks; the licence store is left untouched, and listeners still
  // hear onQueued before QueueFailed.
  if (!startSeconds || refusesAddress("item", url) || refusesAddress("subtitle", subtitleUrl) ||
      refusesAddress("licence", licenseUrl))
  {
    Q_EMIT onQueued(media);
    return reply(false, ResponseCode::QueueFailed);
  }

  // Stored before doLoad, so the load already sees the item's licence server.
  LicenseUrlStore::instance().setUrl(licenseUrl);

  // Short-circuits: a failed load skips the start position, stream choices and frame rate.
  bool ok = doLoad(url) && applySetting(StartPosition, *startSeconds) && selectAudioStream(audioIndex) &&
            selectSubtitleStream(subtitleIndex, subtitleUrl) && applySetting(EffectiveFrameRate, frameRate);

  const std::pair<Setting, QVariant> itemValues[] = {
    {VideoProfile, videoProfile}, {AudioProfile, audioProfile}, {SubtitleProfile, subtitleProfile},
    {VideoWidth, videoWidth},     {VideoHeight, videoHeight},   {IsHdr, isHdr},
  };
  for (const auto& [id, value] : itemValues)
    ok = applySetting(id, value) && ok;

  // Emitted on whichever thread ran the job, for success and failure alike.
  Q_EMIT onQueued(media);
  return reply(ok, ResponseCode::QueueFailed);
}
