// The video item over real libmpv and real OpenGL (Xvfb with Mesa's software rasteriser), with the
// render loop the environment names (QSG_RENDER_LOOP: ctest runs this binary with "basic" and with
// "threaded"). The clip is red over blue, so a frame drawn upside down shows.

#include "fixtures/VirtualDisplay.h"
#include "platform/win32/Multimedia.h"
#include "player/MPVEngine.h"
#include "player/MPVPlayer.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"
#include "unit/player/queued_recorder.h"
#include "unit/player/test_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <memory>

DORV_GUARD_ERROR_LINES();

namespace
{
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A minute of red over blue at 30 frames/s (long enough never to end during a test), and the
// user-data folder whose mpv.conf only silences the audio device.
class TwoColourClip
{
public:
  static TwoColourClip& instance()
  {
    static TwoColourClip* clip = new TwoColourClip;
    return *clip;
  }
  bool ok() const { return m_ok; }
  QString path() const { return m_dir.filePath("two-colour.mkv"); }
  // A scene that loads the program's video view.
  QUrl scene() const { return QUrl::fromLocalFile(m_dir.filePath("scene.qml")); }

private:
  TwoColourClip()
  {
    // The user-data folder and the installed resources are named before main (mpv_fixture.h).
    writeTestFile(playerUserData.filePath("mpv.conf"), "ao=null\n");
    const QString view = QString::fromUtf8(qgetenv("DORV_SOURCE_DIR")) + "/views/MPVView.qml";
    writeTestFile(m_dir.filePath("scene.qml"),
                  "import QtQuick 2.14\nItem {\n  Loader { anchors.fill: parent; source: \"" +
                    QUrl::fromLocalFile(view).toString().toUtf8() + "\" }\n}\n");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=red:s=320x120:r=30:d=60[t];color=c=blue:s=320x120:r=30:d=60[b];[t][b]vstack",
                            "-c:v", "mpeg4", "-q:v", "2", path()});
    m_ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0 && QFile::exists(path());
  }

  QTemporaryDir m_dir;
  bool m_ok = false;
};

enum class Colour
{
  Clear,  // what a cleared item shows over the black window
  Red,
  Blue,
  Other,
};

Colour colourOf(QRgb pixel)
{
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  if (r < 40 && g < 40 && b < 40)
    return Colour::Clear;
  if (r > 180 && g < 70 && b < 70)
    return Colour::Red;
  if (b > 180 && r < 70 && g < 70)
    return Colour::Blue;
  return Colour::Other;
}

const char* nameOf(Colour colour)
{
  switch (colour)
  {
    case Colour::Clear:
      return "clear";
    case Colour::Red:
      return "red";
    case Colour::Blue:
      return "blue";
    case Colour::Other:
      break;
  }
  return "other";
}

// One window with the program's video view, drawing the given engine.
class Scene
{
public:
  explicit Scene(const std::shared_ptr<MPVEngine>& engine)
  {
    view.setColor(Qt::black);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    MPVPlayer::provideEngine(view.engine(), engine);
    QObject::connect(
      &view, &QQuickWindow::beforeRendering, &view, [this] { renderThread = QThread::currentThread(); },
      Qt::DirectConnection);
    view.setSource(TwoColourClip::instance().scene());
    view.resize(kWidth, kHeight);
    view.show();
  }

  MPVPlayer* item() const { return view.rootObject() ? view.rootObject()->findChild<MPVPlayer*>() : nullptr; }

  // The top and the bottom half as the window shows them now.
  std::pair<Colour, Colour> halves()
  {
    const QImage image = view.grabWindow();
    return {colourOf(image.pixel(kWidth / 2, kHeight / 4)), colourOf(image.pixel(kWidth / 2, kHeight * 3 / 4))};
  }

  bool waitForHalves(Colour top, Colour bottom, int timeoutMs = 15000)
  {
    return QTest::qWaitFor([&] { return halves() == std::pair(top, bottom); }, timeoutMs);
  }

  QQuickView view;
  QThread* renderThread = nullptr;
};

class VideoItemTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance();
    MPVPlayer::registerType();
    if (!TwoColourClip::instance().ok())
      GTEST_SKIP() << "ffmpeg could not make the clip";
    win32::resetMultimediaCounts();
    allowLibmpvLogOverflow();
    engine = std::make_shared<MPVEngine>();
    engine->setHost(&host);
    // Every state as it reaches the GUI thread, after the item's own handler (connected earlier).
    states = std::make_unique<QueuedRecorder<PlaybackState>>(engine.get(), &Engine::onPlaybackStateChanged);
  }

  QVariantMap replyOf(const QVariant& answer)
  {
    const int index = answer.toMap().value("result").toMap().value("deferred").toMap().value("index").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.replies.count(index) > 0; }, 10000)) << "no reply " << index;
    return host.replies[index];
  }

  // Waits until the engine reported the state and the item has had it.
  bool reach(PlaybackState state, Scene& scene)
  {
    const bool seen = QTest::qWaitFor([&] { return !states->isEmpty() && states->last() == state; }, 15000);
    // The item's queued handler ran before anything posted after it.
    QCoreApplication::processEvents();
    Q_UNUSED(scene);
    return seen;
  }

  // A frame was drawn with the item sized: its framebuffer, and so the render context, exists and
  // an item can be loaded.
  static bool firstFrame(Scene& scene)
  {
    if (!QTest::qWaitForWindowExposed(&scene.view, 30000))
      return false;
    MPVPlayer* item = scene.item();
    if (!item || !QTest::qWaitFor([&] { return item->width() > 0 && item->height() > 0; }, 10000))
      return false;
    QueuedRecorder swapped(&scene.view, &QQuickWindow::frameSwapped);
    // The second of two frames asked for now was synchronised after the size was known.
    for (int frame = 1; frame <= 2; ++frame)
    {
      item->update();
      if (!swapped.waitFor(frame, 10000))
        return false;
    }
    return true;
  }

  void queueClip()
  {
    const QVariantMap reply = replyOf(engine->queue({{"url", TwoColourClip::instance().path()}}));
    ASSERT_EQ(reply.value("errorCode").toInt(), 0) << "queue failed";
  }

  RecordingEngineHost host;
  std::shared_ptr<MPVEngine> engine;
  std::unique_ptr<QueuedRecorder<PlaybackState>> states;
};

TEST_F(VideoItemTest, DrawsTheClipUprightOnlyWhilePlayingOrPausedWithOneSchedulingRegistration)
{
  Scene scene(engine);
  ASSERT_TRUE(firstFrame(scene));
  const QByteArray loop = qgetenv("QSG_RENDER_LOOP");
  if (loop == "threaded")
  {
    EXPECT_NE(scene.renderThread, QThread::currentThread()) << "the threaded loop renders on its own thread";
  }
  else if (loop == "basic")
  {
    EXPECT_EQ(scene.renderThread, QThread::currentThread());
  }

  QueuedRecorder resized(engine.get(), &Engine::onResize);
  queueClip();
  ASSERT_TRUE(resized.waitFor(1, 30000)) << "libmpv has no picture";
  // The item's own state decides: the recorder may not have had an emission the item already had.
  const bool stoppedBefore = scene.item()->playbackState() == PlaybackState::Stopped;
  const std::pair<Colour, Colour> beforeTheFirstState = scene.halves();
  if (stoppedBefore && scene.item()->playbackState() == PlaybackState::Stopped)
  {
    EXPECT_EQ(beforeTheFirstState, std::pair(Colour::Clear, Colour::Clear)) << "a picture before the first state";
  }

  replyOf(engine->play());
  ASSERT_TRUE(reach(PlaybackState::Playing, scene));
  EXPECT_TRUE(scene.waitForHalves(Colour::Red, Colour::Blue))
    << nameOf(scene.halves().first) << " over " << nameOf(scene.halves().second);
  // Frames keep coming from libmpv's updates, not only from grabs.
  QueuedRecorder swapped(&scene.view, &QQuickWindow::frameSwapped);
  EXPECT_TRUE(swapped.waitFor(10, 30000)) << swapped.count() << " frames";

  replyOf(engine->pause());
  ASSERT_TRUE(reach(PlaybackState::Paused, scene));
  EXPECT_EQ(scene.halves(), std::pair(Colour::Red, Colour::Blue));
  replyOf(engine->play());
  ASSERT_TRUE(reach(PlaybackState::Playing, scene));
  EXPECT_EQ(scene.halves(), std::pair(Colour::Red, Colour::Blue));
  win32::MultimediaCounts counts = win32::multimediaCounts();
  EXPECT_EQ(counts.registered, 1) << "one registration across playing and paused";
  EXPECT_EQ(counts.live, 1);
  EXPECT_GE(counts.mmcssOn, 1);

  replyOf(engine->stop());
  ASSERT_TRUE(reach(PlaybackState::Stopped, scene));
  // The very next frame is cleared: nothing waits for libmpv.
  EXPECT_EQ(scene.halves(), std::pair(Colour::Clear, Colour::Clear));
  counts = win32::multimediaCounts();
  EXPECT_EQ(counts.live, 0) << "the render thread keeps a registration after the stop";
  EXPECT_EQ(counts.registered, 1);

  // The stop shrank the framebuffer: the next item has it at the item's size again.
  queueClip();
  // An item queued after one that played is heard paused before it plays; the play follows that
  // here. A play right behind the queue is the engine test's.
  ASSERT_TRUE(reach(PlaybackState::Paused, scene));
  replyOf(engine->play());
  ASSERT_TRUE(reach(PlaybackState::Playing, scene));
  EXPECT_TRUE(scene.waitForHalves(Colour::Red, Colour::Blue))
    << nameOf(scene.halves().first) << " over " << nameOf(scene.halves().second);
  replyOf(engine->stop());
  ASSERT_TRUE(reach(PlaybackState::Stopped, scene));
  EXPECT_EQ(scene.halves(), std::pair(Colour::Clear, Colour::Clear));
}

// The scene goes and comes back (as when a window is re-created): the first renderer frees its
// render context with its GL context current, so the second can make its own. libmpv drops the
// video of the item that was playing when its output went; the next item shows.
TEST_F(VideoItemTest, ARecreatedSceneMakesItsOwnRenderContext)
{
  TestLog::expectError("video output initialization failed");
  {
    Scene first(engine);
    ASSERT_TRUE(firstFrame(first));
    queueClip();
    replyOf(engine->play());
    ASSERT_TRUE(reach(PlaybackState::Playing, first));
    ASSERT_TRUE(first.waitForHalves(Colour::Red, Colour::Blue));
  }
  // Gone with its renderer while libmpv was sending updates: no job or callback may reach it.
  EXPECT_EQ(win32::multimediaCounts().live, 0) << "a deleted renderer keeps its registration";

  Scene second(engine);
  ASSERT_TRUE(firstFrame(second));
  queueClip();
  ASSERT_TRUE(reach(PlaybackState::Paused, second));  // heard paused before it plays, as in the first test
  replyOf(engine->play());
  EXPECT_TRUE(second.waitForHalves(Colour::Red, Colour::Blue));
}

// libmpv allows one render context per core: a second item of the same engine is refused one. It
// logs, stays clear and the program goes on; the first item keeps drawing.
TEST_F(VideoItemTest, ARefusedRenderContextLeavesTheItemClear)
{
  Scene first(engine);
  ASSERT_TRUE(firstFrame(first));
  TestLog::expectError("Failed  to initialise MPV render context.");
  TestLog::expectError("There is already a mpv_render_context set.");
  TestLog::expectError("video output initialization failed");  // the first scene ends while playing
  auto tail = TestLog::instance().tail();
  Scene second(engine);
  ASSERT_TRUE(firstFrame(second));
  EXPECT_TRUE(
    QTest::qWaitFor([&] { return tail.text().contains("Failed  to initialise MPV render context."); }, 30000));

  queueClip();
  replyOf(engine->play());
  ASSERT_TRUE(reach(PlaybackState::Playing, first));
  EXPECT_TRUE(first.waitForHalves(Colour::Red, Colour::Blue));
  EXPECT_EQ(second.halves(), std::pair(Colour::Clear, Colour::Clear));
}

// The application releases the engine before the views: the renderer still holds the core, and
// frees its render context before the core goes.
TEST_F(VideoItemTest, TheEngineMayGoBeforeTheScene)
{
  Scene scene(engine);
  ASSERT_TRUE(firstFrame(scene));
  queueClip();
  replyOf(engine->play());
  ASSERT_TRUE(reach(PlaybackState::Playing, scene));
  ASSERT_TRUE(scene.waitForHalves(Colour::Red, Colour::Blue));
  states.reset();
  engine.reset();
  QueuedRecorder swapped(&scene.view, &QQuickWindow::frameSwapped);
  scene.view.update();
  EXPECT_TRUE(swapped.waitFor(1, 30000));
}

// Without an engine handed over the item only clears.
TEST_F(VideoItemTest, AnItemWithoutAnEngineStaysClear)
{
  QQuickView view;
  view.setColor(Qt::black);
  view.setSource(TwoColourClip::instance().scene());
  view.resize(kWidth, kHeight);
  TestLog::expectError("Failed  to initialise MPV render context.");
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
  const QImage image = view.grabWindow();
  EXPECT_EQ(colourOf(image.pixel(kWidth / 2, kHeight / 2)), Colour::Clear);
}
}  // namespace

int main(int argc, char** argv)
{
  VirtualDisplay display;
  if (!display.ok())
  {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
