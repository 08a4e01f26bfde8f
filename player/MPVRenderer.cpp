/*
 * Runs libmpv's OpenGL drawing for the video item on Windows. The first framebuffer request
 * creates the render context, and synchronize copies the item's playback state. render then either
 * lets libmpv draw or clears the framebuffer. The render thread is registered for "Low Latency"
 * multimedia scheduling while frames are drawn, and the registration is released at a stop or on
 * destruction. libmpv's update callback is routed back to the GUI thread through requestUpdate.
 */
#include "player/MPVRenderer.h"

#include "core/Log.h"
#include "platform/win32/Multimedia.h"
#include "player/LibMpv.h"
#include "player/MPVPlayer.h"

#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThread>

namespace
{
// The framebuffer of a stopped item: it only ever holds the cleared frame.
constexpr QSize kStoppedFramebufferSize(1, 1);

// Used by libmpv as its OpenGL function loader. It resolves names through the context current at
// creation, which is the window's; with none current, it answers null.
void* procAddress(void*, const char* name)
{
  QOpenGLContext* context = QOpenGLContext::currentContext();
  const QFunctionPointer function = context ? context->getProcAddress(QByteArray(name)) : nullptr;
  if (!function)
    logDebug("Failed to find proc address for %s", name);
  return reinterpret_cast<void*>(function);
}
}  // namespace

// The constructor runs on the render thread, so a window on another thread means a threaded render
// loop.
MPVRenderer::MPVRenderer(QQuickItem* item, QQuickWindow* window, std::shared_ptr<mpv_handle> core)
  : m_window(window), m_threaded(window->thread() != QThread::currentThread()), m_item(item), m_core(std::move(core)),
    m_link(std::make_shared<Link>())
{
  m_link->renderer = this;
  // Opts the process into the desktop compositor's multimedia scheduling.
  DwmEnableMMCSS(TRUE);
}

MPVRenderer::~MPVRenderer()
{
  {
    // Cleared under the mutex, so a repaint job finishes its update() before teardown continues,
    // or else finds null.
    std::lock_guard lock(m_link->mutex);
    m_link->renderer = nullptr;
  }
  if (m_context)
  {
    // libmpv waits for a running callback here, and calls none after it.
    libmpv().mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
    libmpv().mpv_render_context_free(m_context);
  }
  releaseScheduling();
  // m_core goes last: the core outlives its render context.
}

QOpenGLFramebufferObject* MPVRenderer::createFramebufferObject(const QSize& size)
{
  // Only one attempt is made. A refused context is not retried when the framebuffer is made again,
  // and render keeps drawing cleared frames.
  if (!m_contextTried)
  {
    m_contextTried = true;
    createRenderContext();
  }
  // For example, a stopped 1920x1080 item gets a 1x1 framebuffer.
  return Renderer::createFramebufferObject(stopped() ? kStoppedFramebufferSize : size);
}

void MPVRenderer::createRenderContext()
{
  mpv_opengl_init_params gl{&procAddress, nullptr};
  char api[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {
    {MPV_RENDER_PARAM_API_TYPE, api},
    {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
    {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  // A null core, from an item that got no engine, counts as a failure too.
  if (!m_core || libmpv().mpv_render_context_create(&m_context, m_core.get(), params) < 0)
  {
    // Thrown out of the scene graph this would end the process; the item stays cleared instead.
    m_context = nullptr;
    logError("Failed  to initialise MPV render context.");
    return;
  }
  // this is passed as the callback data, and requestUpdate casts it back.
  libmpv().mpv_render_context_set_update_callback(m_context, &MPVRenderer::requestUpdate, this);
}

void MPVRenderer::synchronize(QQuickFramebufferObject* item)
{
  m_playbackState = static_cast<MPVPlayer*>(item)->playbackState();
  // A stop shrinks the framebuffer; a start grows it again, since the item's texture then follows
  // its size.
  const QOpenGLFramebufferObject* target = framebufferObject();
  if (target && stopped() && target->size() != kStoppedFramebufferSize)
    invalidateFramebufferObject();
}

void MPVRenderer::requestUpdate(void* renderer)
{
  auto* self = static_cast<MPVRenderer*>(renderer);
  QQuickWindow* window = self->m_window;
  if (self->m_threaded)
  {
    QMetaObject::invokeMethod(
      window,
      [window, link = self->m_link] { window->scheduleRenderJob(new RequestRepaintJob(link), QQuickWindow::NoStage); },
      Qt::QueuedConnection);
    return;
  }
  QMetaObject::invokeMethod(
    window,
    [item = self->m_item] {
      if (item)
        item->update();
    },
    Qt::QueuedConnection);
}

void MPVRenderer::render()
{
  // Releasing scheduling here takes the render thread out of "Low Latency" while nothing plays.
  if (stopped() || !m_context)
  {
    drawCleared();
    releaseScheduling();
    return;
  }
  // Registered at the first drawn frame and kept across frames.
  if (!m_scheduling)
  {
    DWORD taskIndex = 0;
    m_scheduling = AvSetMmThreadCharacteristicsW(u"Low Latency", &taskIndex);
  }

  QOpenGLFramebufferObject* target = framebufferObject();
  mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
  int flipY = 0;
  mpv_render_param params[] = {
    {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
    {MPV_RENDER_PARAM_FLIP_Y, &flipY},
    {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  // Reset before and after, so that Qt's cached OpenGL state and libmpv's changes don't leak into
  // each other.
  m_window->resetOpenGLState();
  libmpv().mpv_render_context_render(m_context, params);
  m_window->resetOpenGLState();
}

void MPVRenderer::drawCleared()
{
  QOpenGLFramebufferObject* target = framebufferObject();
  QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
  m_window->resetOpenGLState();
  target->bind();
  // Transparent black, the same as an empty item.
  gl->glClearColor(0, 0, 0, 0);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  target->release();
  m_window->resetOpenGLState();
}

void MPVRenderer::releaseScheduling()
{
  // The null check makes a second release, from render and then the destructor, do nothing.
  if (m_scheduling)
  {
    AvRevertMmThreadCharacteristics(m_scheduling);
    m_scheduling = nullptr;
  }
}

void RequestRepaintJob::run()
{
  // The lock is held across update(), so the destructor can't clear the link in the middle of the
  // call.
  std::lock_guard lock(m_link->mutex);
  if (m_link->renderer)
    m_link->renderer->update();
}
