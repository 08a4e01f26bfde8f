#pragma once
// The page's "player" object: what the page may ask of playback and what it hears back. The
// playback operations are pure virtual (MPVEngine supplies them); Engine itself moves the work
// onto the engine thread with deferred replies, maps setting names to ids, answers the codes of
// refused operations and stores the licence URL of each queued item.
//
// Threads: the object lives on the GUI thread, where the page's calls arrive. shrinkTo, get,
// GetPlaybackStateAsString and the start of teardown run there; every other slot dispatches its
// job to engineThread() (or runs it at once when there is none or the caller is on it). The
// signals are emitted on the engine thread and reach receivers on other threads queued. Deferred
// replies always reach the host on the GUI thread through a queued call, so the page has the
// reply with the index before the value that follows it. fullSize is written on the GUI thread
// and read by key forwarding.

#include "bridge/PlaybackState.h"
#include "bridge/SimpleConnector.h"
#include "core/Promise.h"

#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

// What the engine asks of the program around it; app/ adapts the application. Called on the
// GUI thread only; the host outlives the engine.
class EngineHost
{
public:
  virtual ~EngineHost() = default;
  // Places the video: a corner text, a size (-1 fills that direction), two gutters, and whether
  // the video lies above the page.
  virtual void positionVideo(const QString& position, double width, double height, double edgeGutterX,
                             double edgeGutterY, bool stackedAbove) = 0;
  // The real reply of a deferred call, for the system object's onDeferredReturnValueAvailable.
  virtual void deferredReturnValueAvailable(int index, const QVariantMap& value) = 0;
  // The size of the window the video is placed in, in the units of positionVideo's numbers;
  // empty while there is none (sizes are then passed on as they came).
  virtual QSizeF windowSize() const { return QSizeF(); }
};

class Engine : public SimpleConnector
{
  Q_OBJECT
public:
  // The typed player settings, by the ids the page and the queue path use.
  enum Setting
  {
    HardwareDecodingEnabled = 1,
    PlaybackRate = 2,
    StartPosition = 3,
    Volume = 4,
    DeinterlacingEnabled = 5,
    RefreshRateSwitchingEnabled = 6,
    RefreshRateSwitchingDelayMilliseconds = 7,
    EffectiveFrameRate = 8,
    VideoProfile = 9,
    AudioProfile = 10,
    SubtitleProfile = 11,
    ResolutionSwitchingEnabled = 12,
    VideoWidth = 13,
    VideoHeight = 14,
    HdrSwitchingEnabled = 15,
    IsHdr = 16,
  };

  explicit Engine(QObject* parent = nullptr);

  // GUI thread, before the page can call; null drops deferred replies and placements.
  void setHost(EngineHost* host) { m_host = host; }

  // Sends every key to setAttribute on the engine thread; the page gets the deferred reply. A map
  // with more entries than there are settings is refused at once, on the caller's thread.
  QVariantMap set(const QVariantMap& data) override;
  ResponseCode setAttribute(const QString& name, const QVariant& value) override;

  virtual bool selectAudioStream(int index) = 0;
  virtual bool selectSubtitleStream(int index, const QString& url) = 0;
  virtual bool applySetting(Setting id, const QVariant& value) = 0;
  virtual void unload() = 0;
  virtual ResponseCode setSettingByName(const QString& name, const QVariant& value);
  ResponseCode setSettingById(Setting id, const QVariant& value);
  virtual bool doPause() = 0;
  virtual bool doLoad(const QString& url) = 0;
  virtual std::shared_ptr<Promise<bool>> doTeardown() = 0;
  virtual bool doCommand(const QString& command) = 0;
  virtual bool doPlay() = 0;
  virtual bool doSeekTo(quint64 positionMs) = 0;
  virtual bool doStop() = 0;
  // The thread engine work must run on; none runs every job at once on the caller's thread.
  virtual QThread* engineThread() const { return nullptr; }

  bool isFullSize() const { return m_fullSize.load(); }

  // The eight settings the page writes by name, with their ids.
  static const std::map<QString, Setting>& engineSettingIds();

public Q_SLOTS:
  // Sizes of -1 fill the window in that direction; other sizes and the gutters are clamped to the
  // window, and negative ones are refused (2) without moving the video.
  QVariant shrinkTo(const QString& position, int width, int height, int edgeGutterX, int edgeGutterY,
                    bool stackedAbove);
  QVariant play();
  QVariant pause();
  QVariant stop();
  QVariant seekTo(qulonglong positionMs);
  QVariantMap queue(const QVariantMap& media);
  QVariantMap teardown();
  QVariantMap command(const QString& command);
  QString GetPlaybackStateAsString(PlaybackState state);

Q_SIGNALS:
  void onBuffering(bool buffering);
  void onResumed();
  void onPaused();
  void onPlaying();
  void onVideoCoverClicked();
  void onStopped();
  void onPositionUpdate(qulonglong positionMs);
  void onDurationUpdate(qulonglong durationMs);
  void onSeekableRangesUpdate(QVariant ranges);
  void onAudioDeviceListUpdate(QVariant list);
  void onResize(QVariantMap dimensions);
  void onErrorDownloadingCodecs();
  void onError(uint errorCode);
  void onQueued(QVariantMap media);
  void onFinish();
  void onPlaybackStateChanged(PlaybackState newState);

protected:
  // Runs the job on the engine thread and answers a deferred reply, or runs it at once.
  QVariantMap dispatch(std::function<QVariantMap()> job);
  // Posts the job to the engine thread, or runs it at once when there is none or the caller is
  // on it.
  void runOnEngineThread(std::function<void()> job);
  // The object living on the engine thread that posted jobs are delivered to.
  virtual QObject* engineContext() const { return nullptr; }

private:
  QVariantMap runQueue(const QVariantMap& media);
  void deliverDeferred(int index, const QVariantMap& value);
  std::shared_ptr<Promise<void>> answerTeardown(int index, std::shared_ptr<Promise<bool>> restore);

  std::atomic<bool> m_fullSize{true};
  EngineHost* m_host = nullptr;
};
