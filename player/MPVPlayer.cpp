#include "player/MPVPlayer.h"

#include "player/MPVEngine.h"
#include "player/MPVRenderer.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include <mutex>

void MPVPlayer::registerType()
{
  static std::once_flag once;
  std::call_once(once, [] { qmlRegisterType<MPVPlayer>("Dorv", 1, 0, "MPVPlayer"); });
}

void MPVPlayer::provideEngine(QQmlEngine* qml, const std::shared_ptr<MPVEngine>& engine)
{
  if (!qml)
    return;
  for (MPVPlayerEngineSource* old : qml->findChildren<MPVPlayerEngineSource*>(QString(), Qt::FindDirectChildrenOnly))
    delete old;
  new MPVPlayerEngineSource(qml, engine);
}

MPVPlayerEngineSource::MPVPlayerEngineSource(QQmlEngine* qml, std::weak_ptr<MPVEngine> engine)
  : QObject(qml), m_engine(std::move(engine))
{
}

MPVPlayer::MPVPlayer(QQuickItem* parent) : QQuickFramebufferObject(parent)
{
  // Stopped: the renderer keeps a one-pixel framebuffer, which must not follow the item's size.
  setTextureFollowsItemSize(false);
}

MPVPlayer::~MPVPlayer() = default;

void MPVPlayer::componentComplete()
{
  QQuickFramebufferObject::componentComplete();
  // Only now does the item know the QML engine that made it.
  QQmlEngine* qml = qmlEngine(this);
  const auto* source = qml ? qml->findChild<MPVPlayerEngineSource*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  const std::shared_ptr<MPVEngine> engine = source ? source->engine() : nullptr;
  if (!engine)
    return;
  m_core = engine->core();
  // Emitted on the engine thread: the handler runs here, queued.
  connect(engine.get(), &Engine::onPlaybackStateChanged, this, &MPVPlayer::onPlaybackStateChanged);
}

void MPVPlayer::onPlaybackStateChanged(PlaybackState state)
{
  m_playbackState = state;
  // Only a playing or paused item draws libmpv's picture at the item's size.
  setTextureFollowsItemSize(state != PlaybackState::Stopped);
  // The renderer takes the state at the synchronisation this asks for; a stop shows at once.
  update();
}

QQuickFramebufferObject::Renderer* MPVPlayer::createRenderer() const
{
  QQuickWindow* view = window();
  // Neither goes when the window hides: the render context lives in the scene graph.
  view->setPersistentOpenGLContext(true);
  view->setPersistentSceneGraph(true);
  return new MPVRenderer(const_cast<MPVPlayer*>(this), view, m_core);
}
