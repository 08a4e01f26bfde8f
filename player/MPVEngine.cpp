#include "player/MPVEngine.h"

#include "core/CoroPromise.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/RuntimeException.h"
#include "core/Utils.h"
#include "player/LibMpv.h"
#include "player/MpvCommandFilter.h"
#include "player/MpvKeys.h"
#include "player/MpvValue.h"
#include "player/PlaybackAddress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QThreadPool>
#include <QUrl>

#include <clocale>
#include <cmath>
#include <utility>

namespace
{
constexpr quint64 observationId = 1;
constexpr quint64 hookUserData = 2;
// "pause" alone: a load may observe it afresh (see MPVEngine::observePauseAfresh).
constexpr quint64 pauseObservationId = 3;
constexpr double positionStepMs = 33;
constexpr double debugReportStepMs = 15000;

const char* const preloadedHook = "on_preloaded";
const QString anyUnicode = QStringLiteral("ANY_UNICODE");

// Seconds as milliseconds, clamped to [0, 2^63].
quint64 toMilliseconds(const QVariant& seconds)
{
  constexpr double limit = 9223372036854775808.0;
  const double ms = seconds.toDouble() * 1000;
  if (!(ms > 0))
    return 0;
  return static_cast<quint64>(std::min(ms, limit));
}

double distance(quint64 a, quint64 b)
{
  return std::abs(static_cast<double>(a) - static_cast<double>(b));
}

LogLevel logLevelOf(mpv_log_level level, bool& known)
{
  known = true;
  switch (level)
  {
    case MPV_LOG_LEVEL_FATAL:
    case MPV_LOG_LEVEL_ERROR:
      return LogLevel::Error;
    case MPV_LOG_LEVEL_WARN:
      return LogLevel::Warning;
    case MPV_LOG_LEVEL_INFO:
      return LogLevel::Info;
    case MPV_LOG_LEVEL_V:
    case MPV_LOG_LEVEL_DEBUG:
    case MPV_LOG_LEVEL_TRACE:
      return LogLevel::Debug;
    default:
      known = false;
      return LogLevel::Debug;
  }
}

// The id (as text) of the index-th track of the type ("audio", "sub") with the external flag, or
// "no".
QString trackId(const QVariantList& tracks, const QString& type, int index, bool external)
{
  if (index == -1 || tracks.isEmpty())
    return QStringLiteral("no");
  int count = 0;
  for (const QVariant& entry : tracks)
  {
    const QVariantMap track = entry.toMap();
    if (track.value(QStringLiteral("type")).toString() != type ||
        track.value(QStringLiteral("external")).toBool() != external)
      continue;
    if (count++ == index)
      return track.value(QStringLiteral("id")).toString();
  }
  return QStringLiteral("no");
}

// libmpv's built-in scripts and unsafe playlist entries, all off: nothing here asks for them. The
// download-helper hook would start a program of that name from the configuration folder or PATH
// with the item's address whenever a web item fails to open; the others run script code of their
// own. A playlist may name no av:// or fd:// entries. (libmpv 0.35 has each of these options.)
const char* const offOptions[] = {
  "ytdl",                   // the download-helper hook
  "load-scripts",           // scripts of the configuration folder
  "load-stats-overlay",     // the statistics overlay
  "load-osd-console",       // the console
  "load-auto-profiles",     // conditional profiles
  "load-unsafe-playlists",  // playlist entries of unsafe protocols
};

void throwAfterStopping(QThread* thread, QObject* context, const QString& message)
{
  thread->quit();
  thread->wait();
  delete context;
  throw RuntimeException(message);
}
}  // namespace

// The observed properties, in registration order, each with its handler and reply id.
std::span<const MPVEngine::ObservedProperty> MPVEngine::observedProperties()
{
  static constexpr ObservedProperty rows[] = {
    {"cache-buffering-state", MPV_FORMAT_INT64, &MPVEngine::cacheBufferingStateChanged, observationId},
    {"duration", MPV_FORMAT_DOUBLE, &MPVEngine::durationChanged, observationId},
    {"pause", MPV_FORMAT_FLAG, &MPVEngine::pauseChanged, pauseObservationId},
    {"playback-time", MPV_FORMAT_DOUBLE, &MPVEngine::playbackTimeChanged, observationId},
    {"demuxer-cache-state", MPV_FORMAT_NODE, &MPVEngine::demuxerCacheStateChanged, observationId},
    {"audio-device-list", MPV_FORMAT_NODE, &MPVEngine::audioDeviceListChanged, observationId},
    {"paused-for-cache", MPV_FORMAT_FLAG, &MPVEngine::pausedForCacheChanged, observationId},
    {"video-out-params", MPV_FORMAT_NODE, &MPVEngine::videoOutParamsChanged, observationId},
    {"demuxer-max-bytes", MPV_FORMAT_INT64, &MPVEngine::demuxerMaxBytesChanged, observationId},
    {"input-bindings", MPV_FORMAT_NODE, &MPVEngine::updateInputBindings, observationId},
  };
  return rows;
}

MPVEngine::MPVEngine(QObject* parent) : MPVEngine(nullptr, parent)
{
}

MPVEngine::MPVEngine(std::unique_ptr<PlaybackCodecs> codecs, QObject* parent)
  : Engine(parent), m_codecs(std::move(codecs))
{
  // libmpv refuses to start under a locale whose decimal point is not '.'.
  std::setlocale(LC_NUMERIC, "C");
  if (!loadLibMpv())
    throw RuntimeException(QStringLiteral("Failed to create MPV context."));
  m_handle = MpvHandle(libmpv().mpv_create(), [](mpv_handle* handle) {
    if (handle)
      libmpv().mpv_terminate_destroy(handle);
  });
  m_thread = new QThread(this);
  m_context = new QObject;
  m_context->moveToThread(m_thread);
  if (!m_handle)
  {
    delete m_context;
    throw RuntimeException(QStringLiteral("Failed to create MPV context."));
  }

  m_thread->setObjectName(QStringLiteral("MPV Interaction Thread"));
  m_thread->start(QThread::InheritPriority);
  m_running = true;

  // Before libmpv starts: this points the media library at the external codec folder.
  if (m_codecs)
    m_codecs->initialize();

  mpv_handle* handle = m_handle.get();
  libmpv().mpv_request_log_messages(handle, "terminal-default");
  if (Logger::instance().logLevelEnabled(LogLevel::Debug))
    libmpv().mpv_set_option_string(handle, "msg-level", "all=v");

  setProperty(QStringLiteral("config-dir"), userDataDir());
  setProperty(QStringLiteral("config"), true);
  // Before libmpv starts, which is when it loads its scripts.
  turnOffScriptsAndUnsafePlaylists();

  if (libmpv().mpv_initialize(handle) < 0)
    throwAfterStopping(m_thread, m_context, QStringLiteral("Failed to initialize MPV context."));

  logInfo("[Player] Initialized %s, ffmpeg %s",
          getProperty(QStringLiteral("mpv-version"), QStringLiteral("?")).toString(),
          getProperty(QStringLiteral("ffmpeg-version"), QStringLiteral("?")).toString());

  // The attribute the page may read at once; the audio device list arrives with its observation's
  // first report, on the engine thread (reading it here would make the GUI thread wait while
  // libmpv asks every audio output for its devices).
  {
    QVariant forwardCacheSize = getProperty(QStringLiteral("demuxer-max-bytes"), QVariant());
    std::lock_guard lock(m_cacheLock);
    m_forwardCacheSize = std::move(forwardCacheSize);
  }

  m_report = std::make_shared<MPVPlayerReport>(m_handle);

  // The rest reads and writes files and waits on libmpv: it runs on the engine thread, as the
  // first job in its queue, so every job posted from now on (a load, a setting, the window
  // handle) runs after it.
  runOnEngineThread([this] { finishSetUp(); });
}

void MPVEngine::finishSetUp()
{
  copyResourceFile(QStringLiteral("mpv.conf.md"), QStringLiteral("mpv.conf.md"));
  copyResourceFile(QStringLiteral("input.conf.md"), QStringLiteral("input.conf.md"));
  copyResourceFolder(QStringLiteral("shaders"), QStringLiteral("shaders"));

  applyBaseOptions();

  mpv_handle* handle = m_handle.get();
  libmpv().mpv_set_wakeup_callback(handle, &MPVEngine::onWakeup, this);
  for (const ObservedProperty& property : observedProperties())
    libmpv().mpv_observe_property(handle, property.replyId, property.name, property.format);
  libmpv().mpv_hook_add(handle, hookUserData, preloadedHook, 0);

  scheduleEventProcessing();
}

MPVEngine::~MPVEngine()
{
  // The thread ends first: the set-up that installs the wake-up callback runs there. Then the
  // callback goes, so that libmpv's threads never call into a freed engine (libmpv calls it under
  // the lock this takes, so none is running once it returns); a wake-up in between only posts to
  // the context, which is still there.
  m_running = false;
  m_thread->quit();
  m_thread->wait();
  libmpv().mpv_set_wakeup_callback(m_handle.get(), nullptr, nullptr);
  delete m_context;
  // A display waiting for the kick goes on: nothing here will play the clip any more.
  if (m_pendingKick)
    std::exchange(m_pendingKick, std::nullopt)->promise->resolve();
  // The core goes with its last holder: this one, or a report still running on a pool thread.
}

void MPVEngine::onWakeup(void* engine)
{
  static_cast<MPVEngine*>(engine)->scheduleEventProcessing();
}

void MPVEngine::scheduleEventProcessing()
{
  // One drain empties the queue, so one waiting drain is enough.
  if (m_drainPosted.exchange(true))
    return;
  QMetaObject::invokeMethod(
    m_context, [this] { processEvents(); }, Qt::QueuedConnection);
}

std::optional<QVariant> MPVEngine::getProperty(const QString& name) const
{
  return mpvGetProperty(m_handle.get(), name);
}

QVariant MPVEngine::getProperty(const QString& name, const QVariant& fallback) const
{
  return mpvGetPropertyOr(m_handle.get(), name, fallback);
}

bool MPVEngine::setProperty(const QString& name, const QVariant& value)
{
  return mpvSetProperty(m_handle.get(), name, value) >= 0;
}

bool MPVEngine::command(const QVariant& args, QVariant* result)
{
  return mpvCommand(m_handle.get(), args, result) >= 0;
}

bool MPVEngine::commandString(const QString& text)
{
  return mpvCommandString(m_handle.get(), text) >= 0;
}

void MPVEngine::writeDebugInfo(QDebug& stream) const
{
  m_report->writeDebugInfo(stream);
}

void MPVEngine::logDebugInfo() const
{
  // The task holds the report, which holds the core: it may outlive the engine.
  QThreadPool::globalInstance()->start([report = m_report] { report->logDebugInfo(); });
}

void MPVEngine::setMPVWid(void* wid)
{
  runOnEngineThread(
    [this, wid] { setProperty(QStringLiteral("wid"), static_cast<qlonglong>(reinterpret_cast<quintptr>(wid))); });
}

void MPVEngine::unload()
{
  m_running = false;
  libmpv().mpv_unobserve_property(m_handle.get(), observationId);
  libmpv().mpv_unobserve_property(m_handle.get(), pauseObservationId);
  libmpv().mpv_set_wakeup_callback(m_handle.get(), nullptr, nullptr);
}

void MPVEngine::turnOffScriptsAndUnsafePlaylists()
{
  for (const char* option : offOptions)
    setProperty(QString::fromLatin1(option), false);  // a refusal is logged by the wrapper
}

void MPVEngine::applyBaseOptions()
{
  // Again at every load: a configuration file read since may have turned them on.
  turnOffScriptsAndUnsafePlaylists();
  const QString name = QCoreApplication::applicationName();
  setProperty(QStringLiteral("audio-client-name"), name);
  setProperty(QStringLiteral("demuxer-lavf-probe-info"), true);
  setProperty(QStringLiteral("demuxer-mkv-probe-start-time"), false);
  setProperty(QStringLiteral("demuxer-seekable-cache"), QStringLiteral("yes"));
  setProperty(QStringLiteral("gpu-hwdec-interop"), QStringLiteral("auto"));
  setProperty(QStringLiteral("gpu-shader-cache-dir"), QStringLiteral("~~home/shader-cache"));
  setProperty(QStringLiteral("title"), name);
  setProperty(QStringLiteral("tls-verify"), QStringLiteral("yes"));
  setProperty(QStringLiteral("osd-level"), QStringLiteral("0"));
  setProperty(QStringLiteral("audio-display"), false);
  setProperty(QStringLiteral("pause"), QStringLiteral("yes"));
}

// ---- The event drain ------------------------------------------------------------------------

void MPVEngine::processEvents()
{
  ScopedLogContext context("MPVEngine");
  m_drainPosted = false;
  mpv_handle* handle = m_handle.get();
  while (m_running)
  {
    const mpv_event* event = libmpv().mpv_wait_event(handle, 0);
    if (event->event_id == MPV_EVENT_NONE)
      return;
    // What libmpv last said of pause, also when a kick drops the report: libmpv counts it as said.
    if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && event->reply_userdata == pauseObservationId)
    {
      const auto* pause = static_cast<const mpv_event_property*>(event->data);
      if (pause->format == MPV_FORMAT_FLAG)
        m_pauseLastHeardOff = *static_cast<const int*>(pause->data) == 0;
    }
    if (m_pendingKick)
    {
      handleKickEvent(*event);
      continue;
    }
    switch (event->event_id)
    {
      case MPV_EVENT_LOG_MESSAGE:
      {
        const auto* message = static_cast<const mpv_event_log_message*>(event->data);
        bool known = false;
        const LogLevel level = logLevelOf(message->log_level, known);
        if (known)
        {
          ScopedLogContext mpvContext("mpv");
          QString text =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(message->prefix), QString::fromUtf8(message->text));
          text.remove(QLatin1Char('\n'));
          logAt(Logger::instance(), level, "%s", text);
        }
        break;
      }
      case MPV_EVENT_END_FILE:
        handleEndFile(*static_cast<const mpv_event_end_file*>(event->data));
        break;
      case MPV_EVENT_PROPERTY_CHANGE:
      {
        const auto* property = static_cast<const mpv_event_property*>(event->data);
        if (property->format == MPV_FORMAT_NONE)
          break;
        for (const ObservedProperty& row : observedProperties())
          if (qstrcmp(row.name, property->name) == 0)
            (this->*row.handler)(fromMpvEventProperty(*property));
        break;
      }
      case MPV_EVENT_HOOK:
      {
        const auto* hook = static_cast<const mpv_event_hook*>(event->data);
        if (qstrcmp(hook->name, preloadedHook) == 0)
          handlePreloadedHook(hook->id);
        else
          libmpv().mpv_hook_continue(handle, hook->id);  // never registered; libmpv must not wait for it
        break;
      }
      default:
        break;
    }
  }
}

void MPVEngine::handleEndFile(const mpv_event_end_file& endFile)
{
  if (endFile.playlist_entry_id != m_currentEntryId.load())
    return;
  m_currentEntryId = -1;
  command(QVariantList{QStringLiteral("keyup"), QString()});
  switch (endFile.reason)
  {
    case MPV_END_FILE_REASON_EOF:
      logInfo("End of file has been reached.");
      Q_EMIT onFinish();
      break;
    case MPV_END_FILE_REASON_STOP:
    case MPV_END_FILE_REASON_QUIT:
      logDebug("Playback stopped externally.");
      break;
    case MPV_END_FILE_REASON_ERROR:
      logError("%s.", libmpv().mpv_error_string(endFile.error));
      Q_EMIT onError(static_cast<uint>(endFile.error));
      break;
    case MPV_END_FILE_REASON_REDIRECT:
      logDebug("Playback ended for redirect (shouldn't happen)");
      break;
  }
  Q_EMIT onStopped();
  Q_EMIT onPlaybackStateChanged(PlaybackState::Stopped);
}

void MPVEngine::pauseChanged(const QVariant& value)
{
  if (value.toBool())
  {
    if (m_currentEntryId.load() == -1)
    {
      Q_EMIT onStopped();
      Q_EMIT onPlaybackStateChanged(PlaybackState::Stopped);
      return;
    }
    logInfo("Playback has paused.");
    Q_EMIT onPaused();
    Q_EMIT onPlaybackStateChanged(PlaybackState::Paused);
    return;
  }
  logDebugInfo();
  logInfo("Playback has resumed.");
  Q_EMIT onResumed();
  Q_EMIT onPlaybackStateChanged(PlaybackState::Playing);
}

void MPVEngine::durationChanged(const QVariant& value)
{
  Q_EMIT onDurationUpdate(toMilliseconds(value));
}

void MPVEngine::playbackTimeChanged(const QVariant& value)
{
  const quint64 positionMs = toMilliseconds(value);
  if (distance(positionMs, m_lastDebugReportMs) >= debugReportStepMs)
  {
    m_lastDebugReportMs = positionMs;
    if (Logger::instance().logLevelEnabled(LogLevel::Debug))
      logDebugInfo();
  }
  if (distance(positionMs, m_lastPositionMs) > positionStepMs)
  {
    Q_EMIT onPositionUpdate(positionMs);
    m_lastPositionMs = positionMs;
  }
}

void MPVEngine::pausedForCacheChanged(const QVariant& value)
{
  logInfo("Paused for cache %s.", value.toString());
  Q_EMIT onBuffering(value.toBool());
}

void MPVEngine::videoOutParamsChanged(const QVariant& value)
{
  const QVariantMap params = value.toMap();
  if (params.value(QStringLiteral("pixelformat")).toString() == QLatin1String("d3d11") &&
      params.value(QStringLiteral("hw-pixelformat")).toString() != QLatin1String("nv12") &&
      getProperty(QStringLiteral("gpu-context"), QString()).toString() == QLatin1String("angle"))
    setProperty(QStringLiteral("hwdec"), QStringLiteral("dxva2"));
  Q_EMIT onResize({{QStringLiteral("videoWidth"), params.value(QStringLiteral("dw"))},
                   {QStringLiteral("videoHeight"), params.value(QStringLiteral("dh"))}});
}

void MPVEngine::audioDeviceListChanged(const QVariant& value)
{
  {
    std::lock_guard lock(m_cacheLock);
    m_audioDeviceList = value;
  }
  Q_EMIT onAudioDeviceListUpdate(value);
}

void MPVEngine::demuxerMaxBytesChanged(const QVariant& value)
{
  std::lock_guard lock(m_cacheLock);
  m_forwardCacheSize = value;
}

void MPVEngine::demuxerCacheStateChanged(const QVariant& value)
{
  const QVariant ranges = value.toMap().value(QStringLiteral("seekable-ranges"));
  if (ranges != m_seekableRanges)
  {
    m_seekableRanges = ranges;
    if (ranges.isValid())
      Q_EMIT onSeekableRangesUpdate(ranges);
  }
}

void MPVEngine::cacheBufferingStateChanged(const QVariant& value)
{
  logInfo("Buffering %s%%.", value.toString());
}

void MPVEngine::handlePreloadedHook(quint64 hookId)
{
  m_awaitingPreload = false;
  // libmpv holds the item here, so its track list changes only through the subtitle selection,
  // which reads it again when it does: one read serves the selections and the codec check.
  std::optional<QVariantList> tracks = readTrackList();
  selectAudioStream(m_audioIndex, *tracks);
  selectSubtitleStream(m_subtitleIndex, m_subtitleUrl, tracks);
  prepPlayback(hookId, tracks ? std::move(*tracks) : readTrackList());
}

void MPVEngine::updateInputBindings(const QVariant& bindings)
{
  std::lock_guard lock(m_bindingsLock);
  m_boundKeys.clear();
  for (const QVariant& entry : bindings.toList())
  {
    const QVariantMap binding = entry.toMap();
    if (binding.value(QStringLiteral("priority")).toInt() >= 0)
      m_boundKeys.insert(binding.value(QStringLiteral("key")).toString());
  }
}

// ---- Key forwarding -------------------------------------------------------------------------

bool MPVEngine::handleInputEvent(const QEvent* event)
{
  if (m_currentEntryId.load() == -1 || !isFullSize() || !m_hasVideo.load() || !m_bindingsAllowed.load())
    return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
    return false;
  const bool press = event->type() == QEvent::KeyPress;
  const auto* keyEvent = static_cast<const QKeyEvent*>(event);
  const int key = keyEvent->key() & ~Qt::KeyboardModifierMask;
  if (key == 0)
    return false;
  const QString name = mpvKeyName(*keyEvent);
  if (name.isEmpty())
    return false;
  const bool isText = isMpvTextKey(*keyEvent);

  bool bound = false;
  bool takesText = false;
  {
    std::lock_guard lock(m_bindingsLock);
    takesText = m_boundKeys.count(anyUnicode) > 0;
    bound = (isText && takesText) || m_boundKeys.count(name) > 0;
  }
  if (!bound)
    return takesText && key == Qt::Key_Shift;
  if (!keyEvent->isAutoRepeat())
    runOnEngineThread([this, name, press] { sendKey(name, press); });
  return true;
}

void MPVEngine::sendKey(const QString& name, bool press)
{
  command(QVariantList{press ? QStringLiteral("keydown") : QStringLiteral("keyup"), name});
  updateInputBindings(getProperty(QStringLiteral("input-bindings"), QVariantList()));
}

// ---- Operations -----------------------------------------------------------------------------

bool MPVEngine::doLoad(const QString& url)
{
  ScopedLogContext context("MPVEngine");
  const QString configFile = QDir(userDataDir()).filePath(QStringLiteral("mpv.conf"));
  const QFileInfo config(configFile);
  if (config.exists() && config.isFile())
    libmpv().mpv_load_config_file(m_handle.get(), configFile.toUtf8().constData());

  applyBaseOptions();
  applySetting(DeinterlacingEnabled, m_deinterlace);
  applySetting(PlaybackRate, m_speed);
  applySetting(Volume, m_volume);
  if (m_transcodeToAc3)
    command(QVariantList{QStringLiteral("af"), QStringLiteral("add"), QStringLiteral("@ac3:lavcac3enc")});
  setProperty(QStringLiteral("audio-normalize-downmix"),
              m_normalizeDownmix ? QStringLiteral("yes") : QStringLiteral("no"));

  logInfo("Loading %s into MPV.", url);

  QVariantMap options;
  const QString host = QUrl(url).host(QUrl::FullyDecoded);
  if (isDirectHost(host))
    options.insert(QStringLiteral("stream-lavf-o"),
                   QStringLiteral("resolve_hosts=[%1:%2]").arg(host, directHostToAddress(host)));
  if (url.contains(QLatin1String(".mpd")))
    options.insert(QStringLiteral("demuxer-lavf-probe-info"), QStringLiteral("no"));

  // Named arguments: later libmpv versions move loadfile's options to another position.
  const QVariantMap load{{QStringLiteral("name"), QStringLiteral("loadfile")},
                         {QStringLiteral("url"), url},
                         {QStringLiteral("flags"), QStringLiteral("replace")},
                         {QStringLiteral("options"), options}};
  QVariant result;
  command(load, &result);
  const QVariantMap answer = result.toMap();
  if (answer.contains(QStringLiteral("playlist_entry_id")))
  {
    m_currentEntryId = answer.value(QStringLiteral("playlist_entry_id")).toInt();
    m_awaitingPreload = true;
    if (m_pauseLastHeardOff)
      observePauseAfresh();
  }
  return true;
}

void MPVEngine::observePauseAfresh()
{
  // libmpv reports an observed property only when its value differs from the one it reported
  // last. The base options turned pause on after libmpv last said it was off; a play that follows
  // before the next drain turns it off again, libmpv would see no change, and the item would
  // never be heard playing. A new observation reports the value it finds, whichever that is.
  mpv_handle* handle = m_handle.get();
  libmpv().mpv_unobserve_property(handle, pauseObservationId);
  for (const ObservedProperty& property : observedProperties())
    if (property.replyId == pauseObservationId)
      libmpv().mpv_observe_property(handle, pauseObservationId, property.name, property.format);
  m_pauseLastHeardOff = false;
}

bool MPVEngine::doPlay()
{
  ScopedLogContext context("MPVEngine");
  logInfo("Resuming playback.");
  return command(QVariantList{QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")});
}

bool MPVEngine::doPause()
{
  ScopedLogContext context("MPVEngine");
  logInfo("Pausing playback.");
  return command(QVariantList{QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("yes")});
}

bool MPVEngine::doSeekTo(quint64 positionMs)
{
  ScopedLogContext context("MPVEngine");
  const double seconds = static_cast<double>(positionMs) / 1000;
  logInfo("Seeking to %fs.", seconds);
  return command(QVariantList{QStringLiteral("seek"), seconds, QStringLiteral("absolute+exact")});
}

bool MPVEngine::doStop()
{
  return command(QVariantList{QStringLiteral("stop")});
}

bool MPVEngine::doCommand(const QString& text)
{
  ScopedLogContext context("MPVEngine");
  const QLatin1String prefix("mpv:");
  if (!text.startsWith(prefix))
    return false;
  const QString rest = text.mid(prefix.size());
  const MpvCommandParse parse = parseMpvCommand(rest);
  if (!parse.refused.isEmpty())
  {
    logWarning("Refused command \"%s\": \"%s\" is not allowed from the page", printableCommandText(rest.left(200)),
               parse.refused);
    return false;
  }
  logInfo("Executing command \"%s\"", rest);
  // Word by word, as read here: libmpv never splits the page's text itself. Each command runs, as
  // libmpv runs a list; the list fails when one of them failed. A step of a bounded property is
  // worked out here first: libmpv would apply a result past the bound before anything could set it
  // back.
  bool ok = true;
  auto step = parse.steps.cbegin();
  for (int i = 0; i < parse.commands.size(); ++i)
  {
    QStringList words = parse.commands.at(i);
    if (step != parse.steps.cend() && step->command == i)
    {
      const MpvBoundedStep& bounded = *step++;
      const std::optional<QVariant> current = getProperty(bounded.property);
      if (!current)
      {
        logWarning("Could not read '%s' before stepping it", bounded.property);
        ok = false;
        continue;
      }
      words = boundedCommand(words, bounded, current->toDouble());
    }
    ok = command(QVariant(QVariantList(words.begin(), words.end()))) && ok;
  }
  return ok;
}

std::shared_ptr<Promise<bool>> MPVEngine::doTeardown()
{
  if (m_display)
    return m_display->restorePreviousVideoMode(static_cast<quint64>(std::max(0, m_switchDelayMs.load())));
  auto nothingToRestore = Promise<bool>::Create();
  nothingToRestore->resolve(false);
  return nothingToRestore;
}

// ---- Tracks and settings --------------------------------------------------------------------

QVariantList MPVEngine::readTrackList() const
{
  return getProperty(QStringLiteral("track-list"), QVariantList()).toList();
}

bool MPVEngine::selectAudioStream(int index)
{
  return selectAudioStream(index, readTrackList());
}

bool MPVEngine::selectAudioStream(int index, const QVariantList& tracks)
{
  m_audioIndex = index;
  return setProperty(QStringLiteral("aid"), trackId(tracks, QStringLiteral("audio"), index, false));
}

bool MPVEngine::selectSubtitleStream(int index, const QString& url)
{
  std::optional<QVariantList> tracks;
  return selectSubtitleStream(index, url, tracks);
}

bool MPVEngine::selectSubtitleStream(int index, const QString& url, std::optional<QVariantList>& tracks)
{
  ScopedLogContext context("MPVEngine");
  if (!url.isEmpty() && !isPlaybackAddress(url))
  {
    logWarning("Refused the subtitle address \"%s\": only http, https and local files are played", url);
    return false;
  }
  m_subtitleIndex = index;
  m_subtitleUrl = url;
  // Right after a load libmpv refuses to add a subtitle: the item's hook selects it.
  if (m_awaitingPreload)
    return true;

  if (!tracks)
    tracks = readTrackList();
  bool changed = false;
  for (const QVariant& entry : std::as_const(*tracks))
  {
    const QVariantMap track = entry.toMap();
    if (track.value(QStringLiteral("type")).toString() == QLatin1String("sub") &&
        track.value(QStringLiteral("external")).toBool() &&
        track.value(QStringLiteral("external-filename")).toString() != url)
    {
      command(QVariantList{QStringLiteral("sub-remove"), track.value(QStringLiteral("id"))});
      changed = true;
    }
  }
  if (!url.isEmpty())
  {
    changed = true;
    const int code = mpvCommand(m_handle.get(), QVariantList{QStringLiteral("sub-add"), url, QStringLiteral("cached")});
    if (code < 0)
    {
      logWarning("There was an error trying to add subtitle '%s': %s", url, libmpv().mpv_error_string(code));
      tracks.reset();  // what the removals left is unknown here
      return false;
    }
  }
  // Only a removal or an addition changes the list: otherwise the one just read still holds.
  if (changed)
    tracks = readTrackList();
  return setProperty(QStringLiteral("sid"), trackId(*tracks, QStringLiteral("sub"), index, !url.isEmpty()));
}

bool MPVEngine::applySetting(Setting id, const QVariant& value)
{
  switch (id)
  {
    case HardwareDecodingEnabled:
    {
      m_hardwareDecoding = value.toBool();
      const QString mode = m_hardwareDecoding ? QStringLiteral("auto") : QStringLiteral("no");
      const bool ok = setProperty(QStringLiteral("hwdec"), mode);
      if (ok)
        logDebug("hwdec property set to %s", mode);
      else
        logWarning("There was an error trying to set 'hwdec' property to %s", mode);
      return ok;
    }
    case PlaybackRate:
      m_speed = value.toDouble();
      return setProperty(QStringLiteral("speed"), m_speed);
    case StartPosition:
      return setProperty(QStringLiteral("start"), QStringLiteral("+") + value.toString());
    case Volume:
      m_volume = value.toDouble();
      return setProperty(QStringLiteral("volume"), m_volume * 100);
    case DeinterlacingEnabled:
      m_deinterlace = value.toBool();
      return setProperty(QStringLiteral("deinterlace"), m_deinterlace);
    case RefreshRateSwitchingEnabled:
      m_refreshRateSwitching = value.toBool();
      return true;
    case RefreshRateSwitchingDelayMilliseconds:
      m_switchDelayMs = value.toInt();
      return true;
    case EffectiveFrameRate:
      m_effectiveFrameRate = value.toFloat();
      return true;
    case VideoProfile:
      m_videoProfile = value.toString();
      return true;
    case AudioProfile:
      m_audioProfile = value.toString();
      return true;
    case SubtitleProfile:
      m_subtitleProfile = value.toString();
      return true;
    case ResolutionSwitchingEnabled:
      m_resolutionSwitching = value.toBool();
      return true;
    case VideoWidth:
      m_videoWidth = value.toInt();
      return true;
    case VideoHeight:
      m_videoHeight = value.toInt();
      return true;
    case HdrSwitchingEnabled:
      m_hdrSwitching = value.toBool();
      return true;
    case IsHdr:
      m_isHdr = value.toBool();
      return true;
  }
  return true;
}
