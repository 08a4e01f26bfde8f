// The engine's work while libmpv holds an item in the "on_preloaded" hook (the item's codecs and
// the display mode), and the HDR kick that the display layer asks for on its way back.
#include "core/CoroPromise.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "player/LibMpv.h"
#include "player/MPVEngine.h"

#include <QTimer>

#include <utility>

namespace
{
constexpr uint codecsMissingError = 1008;

// Lets libmpv go on with a held hook when it goes, unless that happened before: whatever path a
// preparation takes (an error, an exception, an abandoned wait), the hook is continued once.
class HookContinuation
{
public:
  HookContinuation(MpvHandle handle, quint64 hookId) : m_handle(std::move(handle)), m_hookId(hookId) {}
  HookContinuation(const HookContinuation&) = delete;
  HookContinuation& operator=(const HookContinuation&) = delete;
  ~HookContinuation() { continueNow(); }

  void continueNow()
  {
    if (!m_handle)
      return;
    libmpv().mpv_hook_continue(m_handle.get(), m_hookId);
    m_handle.reset();
  }

private:
  MpvHandle m_handle;
  quint64 m_hookId;
};
}  // namespace

std::shared_ptr<Promise<void>> MPVEngine::prepPlayback(quint64 hookId, QVariantList trackList)
{
  HookContinuation hook(m_handle, hookId);

  logInfo("Checking codecs.");
  bool codecsPresent = false;
  try
  {
    codecsPresent = co_await checkCodecs(std::move(trackList));
  }
  catch (const std::exception& e)
  {
    logWarning("The codec check failed: %s", e.what());
  }
  if (!codecsPresent)
  {
    hook.continueNow();
    doStop();
    logInfo("Error fetching required codecs.");
    Q_EMIT onError(codecsMissingError);
    co_return;
  }

  try
  {
    co_await switchDisplayForItem();
  }
  catch (const std::exception& e)
  {
    logWarning("The display switch failed: %s", e.what());
  }
  // The switch may have finished on another thread: the rest belongs to the engine thread. It
  // mostly finishes on the engine thread itself, which goes on at once.
  if (QThread::currentThread() != m_thread)
  {
    auto onEngineThread = Promise<void>::Create();
    runOnEngineThread([onEngineThread] { onEngineThread->resolve(); });
    co_await onEngineThread;
  }
  // The refresh rate may have changed, and the fixed delays follow it.
  applyAudioDelay();
  hook.continueNow();
}

std::shared_ptr<Promise<bool>> MPVEngine::checkCodecs(QVariantList trackList)
{
  logInfo("Updating cached decoders.");
  if (m_codecs)
    m_codecs->updateCachedDecoders();
  const ItemTracks item = readTrackCodecs(trackList);

  logInfo("Determining required decoders.");
  PlaybackCodecs::Drivers drivers;
  if (m_codecs)
    drivers = m_codecs->requiredDecoders(item.tracks);

  // Keys reach libmpv only while the item has video: none may stay held by a binding.
  if (m_hasVideo.exchange(item.hasVideo) && !item.hasVideo)
    command(QVariantList{QStringLiteral("keyup"), QString()});

  if (m_transcodeToAc3 && m_codecs)
  {
    if (std::optional<PlaybackCodecs::Driver> encoder = m_codecs->selectBestEncoder(QStringLiteral("ac3")))
      drivers.push_back(std::move(*encoder));
  }

  logInfo("Starting to fetch codecs.");
  int result = 0;
  if (m_codecs)
    result = co_await m_codecs->fetch(drivers);
  logInfo("Done fetching codecs. Result: %d", result);
  co_return result == 0;
}

MPVEngine::ItemTracks MPVEngine::readTrackCodecs(const QVariantList& trackList) const
{
  ItemTracks item;
  for (const QVariant& entry : trackList)
  {
    const QVariantMap map = entry.toMap();
    const QString type = map.value(QStringLiteral("type")).toString();
    PlaybackCodecs::Track track;
    track.isVideo = type == QLatin1String("video");
    track.isAudio = type == QLatin1String("audio");
    track.isSubtitle = type == QLatin1String("sub");
    track.codec = map.value(QStringLiteral("codec")).toString();
    if (track.isVideo)
      track.profile = m_videoProfile;
    else if (track.isAudio)
      track.profile = m_audioProfile;
    else if (track.isSubtitle)
      track.profile = m_subtitleProfile;
    item.hasVideo = item.hasVideo || track.isVideo;
    item.tracks.push_back(std::move(track));
  }
  return item;
}

std::shared_ptr<Promise<bool>> MPVEngine::switchDisplayForItem()
{
  const bool wanted = (m_refreshRateSwitching && m_effectiveFrameRate != -1.0f) ||
                      (m_resolutionSwitching && m_videoWidth > 0 && m_videoHeight > 0) || m_hdrSwitching;
  if (!wanted)
  {
    logInfo("Changing Refresh Rate/Resolution/HDR is disabled.");
    co_return false;
  }

  logInfo("Changing Refresh Rate/Resolution/HDR.");
  bool switched = false;
  if (DisplayService* display = m_display.data())
  {
    switched = co_await display->switchToBestVideoMode(
      m_refreshRateSwitching ? m_effectiveFrameRate : 0, m_resolutionSwitching ? m_videoWidth : 0,
      m_resolutionSwitching ? m_videoHeight : 0, m_hdrSwitching ? std::optional<bool>(m_isHdr) : std::nullopt,
      static_cast<quint64>(std::max(0, m_switchDelayMs.load())));
  }
  if (!switched)
    logInfo("Didn't change Refresh Rates/Resolution/HDR; continuing");
  co_return switched;
}

// ---- The HDR kick ---------------------------------------------------------------------------

bool MPVEngine::kickNeeded(bool colorspaceHint, const QString& gpuContext)
{
  return colorspaceHint && gpuContext == QLatin1String("winvk");
}

std::shared_ptr<Promise<void>> MPVEngine::kickOutOfHDR()
{
  ScopedLogContext context("MPVEngine");
  const bool hint = getProperty(QStringLiteral("target-colorspace-hint"), false).toBool();
  // A list of contexts to try, read as its text.
  const QString gpuContext =
    getProperty(QStringLiteral("gpu-context"), QString()).toStringList().join(QLatin1Char(','));
  logDebug("Target colorpsace hint is %d and gpu context is %s", hint ? 1 : 0, gpuContext);

  auto kick = Promise<void>::Create();
  if (!m_kickOptions.needed(hint, gpuContext))
  {
    kick->resolve();
    return kick;
  }
  logDebug("Playing SDR video to kick drivers out of HDR");
  runOnEngineThread([this, kick] { startKick(kick); });
  return kick;
}

void MPVEngine::startKick(std::shared_ptr<Promise<void>> kick)
{
  ScopedLogContext context("MPVEngine");
  if (m_pendingKick)
    finishKick("a newer kick replaces it");

  const QString clip = m_kickOptions.clip.isEmpty() ? resourcePath(QStringLiteral("sdrBlack.mkv")) : m_kickOptions.clip;
  if (clip.isEmpty())
  {
    logWarning("No SDR clip is installed to kick the display out of HDR; going on without.");
    kick->resolve();
    return;
  }
  // The clip plays by itself ("pause" "no" for this entry only); the global pause stays on.
  const QVariantMap load{{QStringLiteral("name"), QStringLiteral("loadfile")},
                         {QStringLiteral("url"), clip},
                         {QStringLiteral("flags"), QStringLiteral("replace")},
                         {QStringLiteral("options"), QVariantMap{{QStringLiteral("pause"), QStringLiteral("no")}}}};
  QVariant result;
  const bool loaded = command(load, &result);
  const QVariantMap answer = result.toMap();
  if (!loaded || !answer.contains(QStringLiteral("playlist_entry_id")))
  {
    logWarning("The SDR clip %s could not be loaded; going on without.", clip);
    kick->resolve();
    return;
  }
  m_currentEntryId = -1;  // the clip has replaced the item
  m_pendingKick = PendingKick{kick, answer.value(QStringLiteral("playlist_entry_id")).toInt()};
  QTimer::singleShot(m_kickOptions.timeLimit, m_context, [this, weak = std::weak_ptr<Promise<void>>(kick)] {
    if (!m_pendingKick || m_pendingKick->promise != weak.lock())
      return;
    doStop();
    finishKick("the SDR clip did not end in time");
  });
}

void MPVEngine::handleKickEvent(const mpv_event& event)
{
  if (event.event_id == MPV_EVENT_HOOK)
  {
    libmpv().mpv_hook_continue(m_handle.get(), static_cast<const mpv_event_hook*>(event.data)->id);
    return;
  }
  if (event.event_id == MPV_EVENT_END_FILE &&
      static_cast<const mpv_event_end_file*>(event.data)->playlist_entry_id == m_pendingKick->entryId)
    finishKick(nullptr);
}

void MPVEngine::finishKick(const char* why)
{
  if (why)
    logWarning("HDR kick ended early: %s.", why);
  const PendingKick kick = *std::exchange(m_pendingKick, std::nullopt);
  kick.promise->resolve();
}
