// Frames drawn and dropped over a minute of 1080p video: the program's scene (the engine and the
// video item in the video view) against a bare libmpv QQuickFramebufferObject window on the same
// clip, under a private Xvfb. Prints both and their ratios. Argument: the seconds to play (60).

#include "fixtures/VirtualDisplay.h"
#include "player/MPVEngine.h"
#include "player/MPVPlayer.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickFramebufferObject>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>

namespace
{
// What one scene yields: frames its window swapped while the clip played, and frames the player
// dropped.
struct Figures
{
  int drawn = 0;
  qint64 dropped = 0;
};

// The sum of mpv's output and decoder drop counters, read once when the timed span ends; both
// start at zero so the sum is defined either way.
qint64 drops(mpv_handle* core)
{
  qint64 vo = 0, decoder = 0;
  mpv_get_property(core, "frame-drop-count", MPV_FORMAT_INT64, &vo);
  mpv_get_property(core, "decoder-frame-drop-count", MPV_FORMAT_INT64, &decoder);
  return vo + decoder;
}

// Counts the frames the window shows while the clip plays for the given time.
int countFrames(QQuickWindow& window, int seconds)
{
  // Each frameSwapped is one frame the scene graph presented, so 60 s at 30 fps would ideally give
  // about 1800.
  QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
  // qWait keeps the event loop running, so rendering and mpv's queued update requests go on during
  // the count.
  QTest::qWait(seconds * 1000);
  return swapped.count();
}

// The bare form: a render context made at the first framebuffer, a render job per update.
class BareRenderer : public QQuickFramebufferObject::Renderer
{
public:
  // The window is kept to post update requests onto its thread; the core is borrowed and destroyed
  // by bare().
  BareRenderer(QQuickWindow* window, mpv_handle* core) : m_window(window), m_core(core) {}
  ~BareRenderer() override
  {
    // The context is only made at the first framebuffer request, so a renderer destroyed before
    // then has nothing to free.
    if (m_context)
      mpv_render_context_free(m_context);
  }

  // Runs with the GL context current, which mpv needs to resolve GL functions; that is why the
  // render context is made here and not in the constructor.
  QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override
  {
    if (!m_context)
    {
      // mpv resolves every GL function through this lookup in whichever context is current at the
      // time.
      mpv_opengl_init_params gl{[](void*, const char* name) -> void* {
                                  return reinterpret_cast<void*>(
                                    QOpenGLContext::currentContext()->getProcAddress(name));
                                },
                                nullptr};
      char api[] = MPV_RENDER_API_TYPE_OPENGL;
      mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api}, {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl}, {}};
      mpv_render_context_create(&m_context, m_core, params);
      // mpv calls this when a new frame is ready; the lambda only queues Renderer::update onto the
      // window's thread.
      mpv_render_context_set_update_callback(
        m_context,
        [](void* self) {
          auto* renderer = static_cast<BareRenderer*>(self);
          QMetaObject::invokeMethod(
            renderer->m_window, [renderer] { renderer->update(); }, Qt::QueuedConnection);
        },
        this);
    }
    return Renderer::createFramebufferObject(size);
  }

  void render() override
  {
    QOpenGLFramebufferObject* target = framebufferObject();
    // Qt's framebuffer handle and size become mpv's target; format 0 leaves the choice to mpv.
    mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo}, {}};
    // Resetting before and after keeps the scene graph's GL state and mpv's from leaking into each
    // other.
    m_window->resetOpenGLState();
    mpv_render_context_render(m_context, params);
    m_window->resetOpenGLState();
  }

private:
  QQuickWindow* m_window;
  mpv_handle* m_core;
  mpv_render_context* m_context = nullptr;
};

// Each window the item renders in gets a BareRenderer bound to that window and the shared core.
class BareItem : public QQuickFramebufferObject
{
public:
  explicit BareItem(mpv_handle* core) : m_core(core) {}
  Renderer* createRenderer() const override { return new BareRenderer(window(), m_core); }

private:
  mpv_handle* m_core;
};

// Two frames drawn with the item sized: its render context exists.
bool waitForFirstFrame(QQuickWindow& window, QQuickItem* item)
{
  if (!QTest::qWaitForWindowExposed(&window) || !item)
    return false;
  // Until the item has a size, its framebuffer, and so the render context, may not exist.
  if (!QTest::qWaitFor([&] { return item->width() > 0; }, 10000))
    return false;
  QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
  // The first requested frame creates the framebuffer and render context, the second is drawn
  // through it, so counting starts on a working pipeline.
  for (int frame = 1; frame <= 2; ++frame)
  {
    item->update();
    if (!QTest::qWaitFor([&] { return swapped.count() >= frame; }, 10000))
      return false;
  }
  return true;
}

Figures bare(const QString& clip, int seconds)
{
  // vo=libmpv makes mpv draw only through the render API; ao=null keeps audio out.
  mpv_handle* core = mpv_create();
  mpv_set_option_string(core, "ao", "null");
  mpv_set_option_string(core, "vo", "libmpv");
  mpv_initialize(core);
  Figures figures;
  {
    // The view lives in this block so it, and the renderer holding the render context, is gone
    // before the core is destroyed.
    QQuickView view;
    view.setColor(Qt::black);
    view.resize(1920, 1080);
    auto* item = new BareItem(core);
    item->setParentItem(view.contentItem());
    item->setSize(QSizeF(1920, 1080));
    view.show();
    if (!waitForFirstFrame(view, item))
      return figures;
    const QByteArray path = clip.toUtf8();
    const char* load[] = {"loadfile", path.constData(), nullptr};
    // Counting starts right after loadfile, without waiting for playback to begin.
    mpv_command(core, load);
    figures.drawn = countFrames(view, seconds);
    figures.dropped = drops(core);
    const char* stop[] = {"stop", nullptr};
    mpv_command(core, stop);
  }
  mpv_terminate_destroy(core);
  return figures;
}

// An engine host that ignores video positions and deferred return values, neither of which the
// bench uses.
struct Host : EngineHost
{
  void positionVideo(const QString&, double, double, double, double, bool) override {}
  void deferredReturnValueAvailable(int, const QVariantMap&) override {}
};

Figures program(const QString& clip, const QUrl& scene, int seconds)
{
  Host host;
  auto engine = std::make_shared<MPVEngine>();
  engine->setHost(&host);
  Figures figures;
  QQuickView view;
  view.setColor(Qt::black);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  // Hands the engine to the QML engine before setSource, so the player item in the scene can find
  // it.
  MPVPlayer::provideEngine(view.engine(), engine);
  view.setSource(scene);
  view.resize(1920, 1080);
  view.show();
  // A scene without an MPVPlayer gives a null item, and the run reports zeros.
  if (!waitForFirstFrame(view, view.rootObject() ? view.rootObject()->findChild<MPVPlayer*>() : nullptr))
    return figures;
  // The spy is attached before queue and play so no state change is missed.
  QSignalSpy states(engine.get(), &Engine::onPlaybackStateChanged);
  engine->queue({{"url", clip}});
  if (!QTest::qWaitFor([&] { return engine->getProperty("video-out-params").has_value(); }, 15000))
    return figures;
  engine->play();
  // Only the latest reported state counts: counting starts when the most recent change is Playing.
  const auto playing = [&] {
    return !states.isEmpty() && states.last().at(0).value<PlaybackState>() == PlaybackState::Playing;
  };
  if (!QTest::qWaitFor(playing, 15000))
    return figures;
  figures.drawn = countFrames(view, seconds);
  figures.dropped = drops(engine->core().get());
  engine->stop();
  return figures;
}
}  // namespace

int main(int argc, char** argv)
{
  // A non-numeric argument gives 0 from atoi, raised to 1.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  // The environment is written before the first thread: the program's folders, then the display
  // (the virtual display's server is another process).
  QTemporaryDir dir;
  qputenv("DORV_USERDATA_DIR", dir.filePath("userdata").toUtf8());
  qputenv("DORV_RESOURCE_PATH", QByteArray(DORV_SOURCE_DIR) + "/resources");
  // Started before QGuiApplication so the platform plugin connects to the private display.
  VirtualDisplay display;
  if (!display.ok())
    return 1;
  QGuiApplication app(argc, argv);
  MPVPlayer::registerType();

  QDir(dir.path()).mkpath("userdata");
  QFile conf(dir.filePath("userdata/mpv.conf"));
  conf.open(QIODevice::WriteOnly);
  conf.write("ao=null\n");
  conf.close();
  const QString clip = dir.filePath("clip.mp4");
  QProcess ffmpeg;
  // The clip runs 15 s past the timed span, so loading and waiting cannot exhaust it before
  // counting ends: 60 s gives a 75 s clip.
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                          QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds + 15), "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip});
  if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
    return 1;
  QFile scene(dir.filePath("scene.qml"));
  scene.open(QIODevice::WriteOnly);
  // The program's video view sits in a Loader filling the root item, which the view sizes to the
  // window.
  scene.write("import QtQuick 2.14\nItem {\n  Loader { anchors.fill: parent; source: \"" +
              QUrl::fromLocalFile(QString(DORV_SOURCE_DIR) + "/views/MPVView.qml").toString().toUtf8() + "\" }\n}\n");
  scene.close();

  // Bare first, then the program, one after the other on the same display.
  const Figures base = bare(clip, seconds);
  const Figures ours = program(clip, QUrl::fromLocalFile(scene.fileName()), seconds);
  // QSG_RENDER_LOOP selects the scene graph's render loop; it is printed so results from different
  // loops can be told apart.
  const QByteArray loop = qgetenv("QSG_RENDER_LOOP");
  std::printf("%d s of 1080p30, render loop %s\n", seconds, loop.isEmpty() ? "default" : loop.constData());
  std::printf("bare libmpv window: %d frames drawn, %lld dropped\n", base.drawn, static_cast<long long>(base.dropped));
  std::printf("program's scene:    %d frames drawn, %lld dropped\n", ours.drawn, static_cast<long long>(ours.dropped));
  // A bare run that drew nothing gives a ratio of 0 rather than a division by zero.
  std::printf("drawn ratio (program / bare): %.3f; dropped: %lld against %lld\n",
              base.drawn ? double(ours.drawn) / base.drawn : 0.0, static_cast<long long>(ours.dropped),
              static_cast<long long>(base.dropped));
  return 0;
}
