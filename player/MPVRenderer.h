#pragma once
// The video item's renderer: creates libmpv's OpenGL render context at the first framebuffer
// object and has libmpv draw into the item's framebuffer object while an item plays or pauses;
// while playback is stopped it draws a cleared frame.
//
// Framebuffer size: while playback is stopped the framebuffer object is one pixel, stretched over
// the item (a cleared pixel shows the same as a cleared item), so that an idle program keeps no
// window-sized picture; the item stops its texture from following its size meanwhile. When an
// item plays or pauses the framebuffer is made again at the item's size, and at a stop it shrinks.
//
// Threads:
// - The scene graph creates, uses and deletes the renderer on its render thread (the GUI thread
//   with the basic render loop), with the window's OpenGL context current; synchronize runs there
//   while the GUI thread waits, so it may read the item.
// - requestUpdate is libmpv's render-update callback, on libmpv's threads. It touches neither the
//   render loop nor the item there: it queues a call on the window's (GUI) thread, which drops it
//   if the window goes first. With a threaded render loop that call schedules a RequestRepaintJob
//   on the render thread (scheduling reads the render loop's window list, which only the GUI
//   thread may read safely); otherwise it updates the item (a render job run by the basic loop
//   would run on the caller's thread, which may not make the OpenGL context current).
// - The destructor removes the callback before it frees the render context (libmpv waits for a
//   running callback there and calls none after it). Repaint jobs reach the renderer through
//   m_link, which the destructor clears: a job that runs later does nothing.
//
// Lifetimes: the renderer holds the libmpv core, so the core outlives the render context, which
// the destructor frees; libmpv allows one render context per core, so a later renderer (a re-created
// scene) can make its own. A render context that libmpv refuses is logged and leaves the item
// cleared; nothing is thrown out of the scene graph.

#include "bridge/PlaybackState.h"
#include "platform/win32/Win32Types.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QRunnable>

#include <memory>
#include <mutex>

struct mpv_handle;
struct mpv_render_context;
class QQuickWindow;

class MPVRenderer : public QQuickFramebufferObject::Renderer
{
public:
  // What a repaint job reaches. mutex guards renderer: a leaf, taken on the render thread only
  // around one update(), which takes nothing of ours.
  struct Link
  {
    std::mutex mutex;
    MPVRenderer* renderer = nullptr;
  };

  MPVRenderer(QQuickItem* item, QQuickWindow* window, std::shared_ptr<mpv_handle> core);
  ~MPVRenderer() override;

  void render() override;
  QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
  void synchronize(QQuickFramebufferObject* item) override;

  // libmpv's render-update callback; renderer is the MPVRenderer.
  static void requestUpdate(void* renderer);

private:
  friend class RequestRepaintJob;

  void createRenderContext();
  bool stopped() const { return m_playbackState == PlaybackState::Stopped; }
  void drawCleared();
  void releaseScheduling();

  QQuickWindow* const m_window;
  const bool m_threaded;
  const QPointer<QQuickItem> m_item;  // read on the GUI thread only
  const std::shared_ptr<mpv_handle> m_core;
  const std::shared_ptr<Link> m_link;
  mpv_render_context* m_context = nullptr;
  bool m_contextTried = false;
  PlaybackState m_playbackState = PlaybackState::Stopped;  // the item's, taken in synchronize
  HANDLE m_scheduling = nullptr;                           // the render thread's "Low Latency" registration
};

// A repaint of the renderer, run on the render thread while the renderer lives.
class RequestRepaintJob : public QRunnable
{
public:
  explicit RequestRepaintJob(std::shared_ptr<MPVRenderer::Link> link) : m_link(std::move(link)) {}
  void run() override;

private:
  std::shared_ptr<MPVRenderer::Link> m_link;
};
