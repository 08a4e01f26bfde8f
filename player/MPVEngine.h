#pragma once
// The libmpv implementation of the player: the libmpv core with its observed properties and the
// "on_preloaded" hook, the event drain that turns libmpv's events into Engine signals, the
// playback operations, track selection and the typed settings, the named settings, attributes and
// quality profiles (MPVEngineSettings.cpp), and the forwarding of key presses to libmpv's own key
// bindings.
//
// Threads:
// - Construction on the GUI thread creates and initialises the core (it throws there when libmpv
//   cannot start) and reads the forward cache size; the rest of the set-up (the resource copies,
//   the base options, the wake-up callback, the observations and the hook) is the first job on
//   the engine thread, so every call that reaches the engine thread waits behind it there, and
//   the GUI thread never does.
// - The engine object lives on the GUI thread: construction, destruction, handleInputEvent,
//   engineThread, unload (from the player, before the engine goes), doTeardown (for the page's
//   teardown) and the Engine slots run there.
// - Every other libmpv call, the event drain, every posted job and every signal emission run on
//   "MPV Interaction Thread", through m_context, an object living there. Members marked
//   "engine thread" are touched there only.
// - libmpv's own threads only call the wake-up callback, which posts one drain.
// - m_bindingsLock guards m_boundKeys (engine thread writes, GUI thread reads). m_currentEntryId,
//   m_hasVideo, m_bindingsAllowed, m_running and Engine's full-size flag are atomics read on the
//   GUI thread without a lock. m_cacheLock guards the two attribute caches. Both locks are leaves:
//   nothing else is locked or called under them.
// - The playback preparation (MPVEnginePreparation.cpp) runs on the engine thread, and so does the
//   HDR kick once kickOutOfHDR, called on any thread, has handed it over.
//
// Ownership: the core is held by a shared pointer, also by the debug report, so whoever holds it
// last releases it (after any render context, which holds it too).

#include "bridge/BridgeServices.h"
#include "player/Engine.h"
#include "player/MPVPlayerReport.h"
#include "player/PlaybackCodecs.h"

#include <mpv/client.h>

#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

class QEvent;

class MPVEngine : public Engine
{
  Q_OBJECT
public:
  // Throws RuntimeException when libmpv cannot be created or initialised. Without codecs the
  // preparation checks none.
  explicit MPVEngine(QObject* parent = nullptr);
  explicit MPVEngine(std::unique_ptr<PlaybackCodecs> codecs, QObject* parent = nullptr);
  ~MPVEngine() override;

  QThread* engineThread() const override { return m_thread; }

  // The display policy the engine switches and restores through; null: nothing to restore,
  // refresh rate 0. GUI thread, before the first item.
  void setDisplayService(DisplayService* display) { m_display = display; }

  // Sets libmpv's "wid" on the engine thread.
  void setMPVWid(void* wid);
  // Offered every event by the keyboard filter on the GUI thread; true when consumed.
  bool handleInputEvent(const QEvent* event);

  // The report the debug overlay reads; it holds the core, not the engine.
  std::shared_ptr<const PlayerReport> report() const { return m_report; }
  // Writes the debug report into the stream; any thread (it only reads libmpv's properties).
  void writeDebugInfo(QDebug& stream) const;
  // Writes the debug report into the log from a worker of Qt's global thread pool; any thread.
  void logDebugInfo() const;
  // The libmpv core, for the video item's render context, which must not outlive it. Any thread.
  MpvHandle core() const { return m_handle; }

  // Engine operations: the engine thread, but doTeardown (any thread).
  bool selectAudioStream(int index) override;
  bool selectSubtitleStream(int index, const QString& url) override;
  bool applySetting(Setting id, const QVariant& value) override;
  ResponseCode setSettingByName(const QString& name, const QVariant& value) override;
  // The attributes are read on the GUI thread.
  AttributeResponse getAttribute(const QString& name) override;
  // Sets libmpv's "audio-delay" to the stored delay plus the fixed delay of the display's current
  // refresh rate. Engine thread.
  bool applyAudioDelay();
  void unload() override;
  bool doPause() override;
  bool doLoad(const QString& url) override;
  std::shared_ptr<Promise<bool>> doTeardown() override;
  bool doCommand(const QString& command) override;
  bool doPlay() override;
  bool doSeekTo(quint64 positionMs) override;
  bool doStop() override;

  // Wrappers over the core; any thread. (Engine::command is the page's slot.)
  using Engine::command;
  std::optional<QVariant> getProperty(const QString& name) const;
  QVariant getProperty(const QString& name, const QVariant& fallback) const;
  bool setProperty(const QString& name, const QVariant& value);
  bool command(const QVariant& args, QVariant* result = nullptr);
  bool commandString(const QString& text);

  void scheduleEventProcessing();
  void processEvents();
  void updateInputBindings(const QVariant& bindings);

  // Any thread: plays the short black SDR clip so that the drivers leave HDR; resolves once the
  // clip has ended, at once when no kick is needed or the clip cannot be played, and at the
  // latest after the time limit.
  std::shared_ptr<Promise<void>> kickOutOfHDR();
  struct HdrKickOptions
  {
    // Whether the display needs the kick, from "target-colorspace-hint" and "gpu-context".
    std::function<bool(bool colorspaceHint, const QString& gpuContext)> needed = &MPVEngine::kickNeeded;
    QString clip;  // empty: the installed "sdrBlack.mkv"
    std::chrono::milliseconds timeLimit{10000};
  };
  // GUI thread, before the first kick.
  void setHdrKickOptions(HdrKickOptions options) { m_kickOptions = std::move(options); }
  static bool kickNeeded(bool colorspaceHint, const QString& gpuContext);

protected:
  QObject* engineContext() const override { return m_context; }

private:
  static void onWakeup(void* engine);

  // The settings the page writes by name (MPVEngineSettings.cpp), looked up by setSettingByName.
  using NamedSetting = ResponseCode (*)(MPVEngine& engine, const QVariant& value);
  struct NamedSettingRow
  {
    const char* name;
    NamedSetting apply;
  };
  static std::span<const NamedSettingRow> namedSettings();
  static NamedSetting namedSetting(const QString& name);

  void turnOffScriptsAndUnsafePlaylists();
  // The set-up that follows the core's initialisation; engine thread, first job.
  void finishSetUp();
  void applyBaseOptions();
  void handleEndFile(const mpv_event_end_file& endFile);
  // The observed properties: one row each (name, format, handler, reply id), the handlers below.
  // Engine thread.
  struct ObservedProperty
  {
    const char* name;
    mpv_format format;
    void (MPVEngine::*handler)(const QVariant& value);
    quint64 replyId;
  };
  static std::span<const ObservedProperty> observedProperties();
  void pauseChanged(const QVariant& value);
  // After a load that turned pause on while libmpv last said it was off: libmpv reports the pause
  // it then finds, as a new observation. Engine thread.
  void observePauseAfresh();
  void durationChanged(const QVariant& value);
  void playbackTimeChanged(const QVariant& value);
  void pausedForCacheChanged(const QVariant& value);
  void videoOutParamsChanged(const QVariant& value);
  void audioDeviceListChanged(const QVariant& value);
  void demuxerMaxBytesChanged(const QVariant& value);
  void demuxerCacheStateChanged(const QVariant& value);
  void cacheBufferingStateChanged(const QVariant& value);
  void handlePreloadedHook(quint64 hookId);
  // Engine thread. libmpv's "track-list"; empty when it cannot be read.
  QVariantList readTrackList() const;
  // The selections over a track list already read. The subtitle's reads the list when given none
  // and again after it removed or added a track, leaving it as libmpv now has it (none when an
  // addition failed).
  bool selectAudioStream(int index, const QVariantList& tracks);
  bool selectSubtitleStream(int index, const QString& url, std::optional<QVariantList>& tracks);

  // ---- Playback preparation (MPVEnginePreparation.cpp) ----
  struct ItemTracks
  {
    std::vector<PlaybackCodecs::Track> tracks;
    bool hasVideo = false;
  };
  // Engine thread: held in libmpv's "on_preloaded" hook, makes the item's codecs present and
  // switches the display, then continues the hook, exactly once on every path. trackList: the
  // item's "track-list" as the hook read it.
  std::shared_ptr<Promise<void>> prepPlayback(quint64 hookId, QVariantList trackList);
  std::shared_ptr<Promise<bool>> checkCodecs(QVariantList trackList);
  ItemTracks readTrackCodecs(const QVariantList& trackList) const;
  std::shared_ptr<Promise<bool>> switchDisplayForItem();
  void startKick(std::shared_ptr<Promise<void>> kick);
  // The drain while a kick is pending: the clip gets no preparation, its end settles the kick,
  // everything else is dropped.
  void handleKickEvent(const mpv_event& event);
  void finishKick(const char* why);

  void sendKey(const QString& name, bool press);

  MpvHandle m_handle;
  QThread* m_thread;  // child of the engine
  QObject* m_context = nullptr;
  std::shared_ptr<MPVPlayerReport> m_report;
  QPointer<DisplayService> m_display;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_drainPosted{false};

  // Engine thread.
  QVariantMap m_fixedAudioDelays;  // "%1Hz" or "normal" -> milliseconds
  qint64 m_audioDelayMs = 0;
  int m_audioIndex = -1;
  int m_subtitleIndex = -1;
  QString m_subtitleUrl;
  bool m_awaitingPreload = false;    // between a load and its hook: an external subtitle waits
  bool m_pauseLastHeardOff = false;  // libmpv's last report of "pause" said off
  bool m_deinterlace = false;
  double m_speed = 1.0;
  double m_volume = 1.0;
  bool m_hardwareDecoding = true;
  bool m_transcodeToAc3 = false;
  bool m_normalizeDownmix = false;
  quint64 m_lastPositionMs = 0;
  quint64 m_lastDebugReportMs = 0;
  QVariant m_seekableRanges;

  std::atomic<int> m_currentEntryId{-1};
  std::atomic<bool> m_hasVideo{false};
  std::atomic<bool> m_bindingsAllowed{true};

  // Engine thread: the switching values of the queued item, read by its preparation.
  bool m_refreshRateSwitching = false;
  float m_effectiveFrameRate = 0;
  bool m_resolutionSwitching = false;
  int m_videoWidth = 0;
  int m_videoHeight = 0;
  bool m_hdrSwitching = false;
  bool m_isHdr = false;
  std::atomic<int> m_switchDelayMs{0};  // also read by doTeardown on its caller's thread
  QString m_videoProfile;
  QString m_audioProfile;
  QString m_subtitleProfile;

  // The two caches the attributes read; m_cacheLock guards them (engine thread writes, GUI thread
  // reads).
  mutable std::mutex m_cacheLock;
  QVariant m_audioDeviceList;
  QVariant m_forwardCacheSize;

  std::mutex m_bindingsLock;
  std::set<QString> m_boundKeys;

  const std::unique_ptr<PlaybackCodecs> m_codecs;  // null: no codec check
  HdrKickOptions m_kickOptions;                    // set before the first kick, then only read
  // Engine thread: the kick in progress and the playlist entry of its clip.
  struct PendingKick
  {
    std::shared_ptr<Promise<void>> promise;
    int entryId = -1;
  };
  std::optional<PendingKick> m_pendingKick;
};
