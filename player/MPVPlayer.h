#pragma once
// The video item: libmpv's picture inside the Qt Quick scene, drawn by MPVRenderer into the item's
// framebuffer object on the scene graph's render thread.
//
// The item finds its engine through the QML engine that creates it: whoever owns the QML engine
// hands the player engine over with provideEngine before the views load (the application does, and
// so do tests). An item whose QML engine got none stays cleared.
//
// Threads: the item lives on the GUI thread: construction, componentComplete, the state handler
// and update() run there. createRenderer runs on the render thread while the GUI thread waits for
// the scene graph's synchronisation, so it may read the item. The engine's state signal is emitted
// on the engine thread and reaches the item queued.
//
// The item never calls into its renderer: the scene graph owns the renderer and may delete it at
// any synchronisation. The item keeps the playback state; the renderer takes it in synchronize.

#include "bridge/PlaybackState.h"

#include <QQuickFramebufferObject>

#include <memory>

struct mpv_handle;
class MPVEngine;
class QQmlEngine;

class MPVPlayer : public QQuickFramebufferObject
{
  Q_OBJECT
public:
  // Registers the item as "MPVPlayer" of module "Dorv" 1.0 (GUI thread, once per process).
  static void registerType();
  // Hands the engine to the items that qml creates from now on; they keep only what they draw
  // (the core) and their connection to its state signal. GUI thread.
  static void provideEngine(QQmlEngine* qml, const std::shared_ptr<MPVEngine>& engine);

  explicit MPVPlayer(QQuickItem* parent = nullptr);
  ~MPVPlayer() override;

  // The state the renderer draws for; Stopped until the engine reports another.
  PlaybackState playbackState() const { return m_playbackState; }

  Renderer* createRenderer() const override;

protected:
  void componentComplete() override;

private:
  void onPlaybackStateChanged(PlaybackState state);

  std::shared_ptr<mpv_handle> m_core;  // null while no engine was handed over
  PlaybackState m_playbackState = PlaybackState::Stopped;
};

// What a QML engine holds for its items: the player engine, without owning it.
class MPVPlayerEngineSource : public QObject
{
  Q_OBJECT
public:
  MPVPlayerEngineSource(QQmlEngine* qml, std::weak_ptr<MPVEngine> engine);
  std::shared_ptr<MPVEngine> engine() const { return m_engine.lock(); }

private:
  std::weak_ptr<MPVEngine> m_engine;
};
