// The media keys over the in-memory system media transport controls.

#include "input/WindowsMediaKeysInput.h"

#include "input/InputManager.h"
#include "input/MediaKeysHost.h"
#include "platform/win32/ResourceModel.h"
#include "platform/win32/RuntimeModel.h"

#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

DORV_GUARD_ERROR_LINES();

using win32::RuntimeCall;
using win32::RuntimeModel;

namespace
{
// A fixed handle that is only passed around and compared; the runtime model keys the window's
// controls and its call record by it.
const HWND kWindow = reinterpret_cast<HWND>(0x4242);
// Bytes given to the 128-pixel entry of the icon group installed in SetUp; the default thumbnail
// is compared against them to show that entry was chosen over the 32 and 256 ones.
const std::vector<BYTE> kIcon128 = {0x89, 'P', 'N', 'G', 1, 2, 8};

// A host that only answers the window handle; the tests emit its running, playbackStateChanged and
// queued signals themselves to drive the source.
class FakeHost final : public MediaKeysHost
{
public:
  HWND mainWindowHandle() const override { return kWindow; }
};

// The process-wide runtime model, which every fixture run resets in SetUp and TearDown.
RuntimeModel& model()
{
  return RuntimeModel::instance();
}

// The calls the program made on the window's objects, without the releases.
std::vector<std::string> windowCalls()
{
  // Release calls are dropped so expectations list only the calls that change state; the
  // destructor test reads model().calls() instead to see the releases.
  std::vector<std::string> texts;
  for (const RuntimeCall& call : model().callsOf(kWindow))
    if (call.method != "Release")
      texts.push_back(call.text());
  return texts;
}

// The level of the last line in the log holding the text.
std::string levelOf(const QString& text)
{
  // Each match overwrites the last, so the last matching line wins; no match leaves the empty
  // string.
  std::string level;
  for (const TestLog::Line& line : TestLog::instance().all())
    if (line.text.find(text.toStdString()) != std::string::npos)
      level = line.level;
  return level;
}

// Builds the map in the shape the source reads: type at the top, metadata nested under
// decision.metadataItem, and a url only when one is given, so rows can also lack it.
QVariantMap item(const QString& type, const QVariantMap& metadata, const QString& url = QString())
{
  QVariantMap media{{"type", type}, {"decision", QVariantMap{{"metadataItem", metadata}}}};
  if (!url.isEmpty())
    media.insert("url", url);
  return media;
}

// Rows that loop call SetUp and TearDown themselves for each row, so every row starts from reset
// models and is checked for leaks; gtest still calls both once around the whole test.
class MediaKeysTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLog::instance().forget();
    model().reset();
    model().registerMediaClasses();
    win32::ResourceModel::instance().reset();
    // Three sizes, so picking the 128 entry is observable; the 32 and 256 entries hold other
    // bytes.
    win32::ResourceModel::instance().addIconGroup(
      "IDI_ICON1", {{32, 32, 32, {1}}, {128, 128, 32, kIcon128}, {256, 256, 32, {2, 2}}});
    // The baseline is taken after registration, so objects the model holds for the registered
    // classes are not counted as leaks.
    m_objects = model().liveObjects();
    m_strings = model().liveStrings();
  }
  void TearDown() override
  {
    // The source goes first so its releases and its handler removal are counted before the checks.
    m_source.reset();
    EXPECT_EQ(model().liveObjects(), m_objects) << "every runtime object was released";
    EXPECT_EQ(model().liveStrings(), m_strings) << "every runtime string was deleted";
    EXPECT_EQ(model().controls(kWindow).handlers, 0);
    model().reset();
    win32::ResourceModel::instance().reset();
  }

  // A source set up as at start: initInput, then the host's running report.
  void start()
  {
    // The first test runs this for rows whose set-up step fails too and still expects initInput to
    // answer true.
    m_source = std::make_unique<WindowsMediaKeysInput>(&m_host);
    ASSERT_TRUE(m_source->initInput());
    Q_EMIT m_host.running();
  }
  void startAndClear()
  {
    start();
    // Clearing here lets each test's expected calls begin after set-up.
    model().clearCalls();
  }

  FakeHost m_host;
  std::unique_ptr<WindowsMediaKeysInput> m_source;
  int m_objects = 0;
  int m_strings = 0;
};

// The rows follow the set-up steps in order; for each failing step the source logs its message at
// debug level, the manager logs its warning, and the last call on the window's objects shows that
// no later step ran.
TEST_F(MediaKeysTest, EachFailingSetUpStepEndsTheSetUpWithItsMessage)
{
  struct Row
  {
    const char* name;
    const char* failing;  // the scripted failure; null: the class is not registered
    const char* message;  // null: the set-up completes
    // null: no call was made on the window's objects at all.
    const char* lastWindowCall;
  };
  const Row rows[] = {
    {"no class registered, as at run time", nullptr, "Failed to get activation factory", nullptr},
    {"activation factory", "RoGetActivationFactory", "Failed to get activation factory", nullptr},
    {"controls", "ISystemMediaTransportControlsInterop::GetForWindow", "Failed to get controls for main windows",
     "GetForWindow()"},
    {"display updater", "ISystemMediaTransportControls::get_DisplayUpdater", "Failed to get display updater",
     "get_DisplayUpdater()"},
    {"image stream", "RoActivateInstance", "Failed to create image stream", "get_DisplayUpdater()"},
    {"enabled", "ISystemMediaTransportControls::put_IsEnabled", "Failed to set enabled", "put_IsEnabled(1)"},
    {"play enabled is not looked at", "ISystemMediaTransportControls::put_IsPlayEnabled", nullptr,
     "add_ButtonPressed()"},
    {"playback status", "ISystemMediaTransportControls::put_PlaybackStatus", "Failed to set playback status",
     "put_PlaybackStatus(0)"},
    {"button handler", "ISystemMediaTransportControls::add_ButtonPressed", "Failed to register button press",
     "add_ButtonPressed()"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Resets both models and takes a new baseline for this row.
    SetUp();
    // The reset undoes the class registration done in SetUp, so the factory lookup fails as it
    // would with no class present.
    if (!row.failing)
      model().reset();
    else
      model().failCall(row.failing, E_FAIL);
    start();

    // Stays empty for rows whose set-up completes; it is only read when a message is expected.
    const QString message = QString::fromLatin1(row.message ? row.message : "");
    if (row.message)
    {
      const QString debug = QStringLiteral("[WindowsMediaKeysInput] ") + message;
      const QString warning = QStringLiteral("[InputManager] [WindowsMediaKeys] Failed to init input");
      EXPECT_TRUE(TestLog::instance().seen(debug));
      EXPECT_TRUE(TestLog::instance().seen(warning));
      EXPECT_EQ(levelOf(debug), "DEBUG");
      EXPECT_EQ(levelOf(warning), "WARN");
    }
    else
    {
      // Matching the shared prefix catches a message from any step.
      EXPECT_FALSE(TestLog::instance().seen("Failed to"));
    }
    // The image-stream row ends at get_DisplayUpdater because its failing call is not made on the
    // window's objects.
    const std::vector<std::string> calls = windowCalls();
    if (row.lastWindowCall)
    {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), row.lastWindowCall) << "no later step ran";
    }
    else
    {
      EXPECT_TRUE(calls.empty());
    }

    // After a failed set-up nothing follows the player and no press is reported.
    QSignalSpy reports(m_source.get(), &Input::receivedInput);
    model().clearCalls();
    Q_EMIT m_host.playbackStateChanged(PlaybackState::Playing);
    Q_EMIT m_host.queued(item("audio", {{"title", "t"}}));
    model().pressButton(kWindow, SystemMediaTransportControlsButton_Play);
    // After a completed set-up the state change and the queued item reach the controls; after a
    // failed one they make no calls.
    EXPECT_EQ(windowCalls().empty(), row.message != nullptr);
    // A failed set-up leaves no handler, so the press reports nothing; a completed one reports it
    // once.
    EXPECT_EQ(reports.count(), row.message ? 0 : 1);
    // Checks for leaks on every failure path too, before the next row's SetUp.
    TearDown();
  }
}

// Checks both the resulting controls state and the exact order of the six set-up calls.
TEST_F(MediaKeysTest, SetUpOffersPlayShowsClosedAndWritesThe128PixelIcon)
{
  start();
  const win32::MediaControlsState state = model().controls(kWindow);
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.playEnabled);
  EXPECT_FALSE(state.pauseEnabled);
  EXPECT_EQ(state.status, MediaPlaybackStatus_Closed);
  EXPECT_EQ(state.handlers, 1);
  EXPECT_EQ(windowCalls(),
            (std::vector<std::string>{"GetForWindow()", "get_DisplayUpdater()", "put_IsEnabled(1)",
                                      "put_IsPlayEnabled(1)", "put_PlaybackStatus(0)", "add_ButtonPressed()"}));

  // The default artwork is the icon entry for 128 px, shown for an item without artwork.
  Q_EMIT m_host.queued(item("video", {{"title", "t"}}));
  // fromStream marks artwork read from the icon stream rather than from a URI.
  const auto thumbnail = model().controls(kWindow).thumbnail;
  ASSERT_TRUE(thumbnail);
  EXPECT_TRUE(thumbnail->fromStream);
  EXPECT_EQ(thumbnail->bytes, kIcon128);
}

TEST_F(MediaKeysTest, WithoutTheIconResourceTheDefaultArtworkIsEmpty)
{
  // The reset removes the icon group, so there is no resource to read; a thumbnail is still set,
  // with no bytes, and nothing is logged as failed.
  win32::ResourceModel::instance().reset();
  start();
  Q_EMIT m_host.queued(item("video", {{"title", "t"}}));
  const auto thumbnail = model().controls(kWindow).thumbnail;
  ASSERT_TRUE(thumbnail);
  EXPECT_TRUE(thumbnail->bytes.empty());
  EXPECT_FALSE(TestLog::instance().seen("Failed to"));
}

// Each state sets the status first, then, for stopped only, clears the display, then sets the
// enabled flags in a fixed order; a value outside the three makes no call at all.
TEST_F(MediaKeysTest, PlaybackStateSetsStatusDisplayAndButtonsInOrder)
{
  struct Row
  {
    const char* name;
    PlaybackState state;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
    {"playing",
     PlaybackState::Playing,
     {"put_PlaybackStatus(3)", "put_IsEnabled(1)", "put_IsPlayEnabled(0)", "put_IsPauseEnabled(1)",
      "put_IsStopEnabled(1)", "put_IsFastForwardEnabled(1)", "put_IsRewindEnabled(1)"}},
    {"paused",
     PlaybackState::Paused,
     {"put_PlaybackStatus(4)", "put_IsEnabled(1)", "put_IsPlayEnabled(1)", "put_IsPauseEnabled(0)",
      "put_IsStopEnabled(1)", "put_IsFastForwardEnabled(1)", "put_IsRewindEnabled(1)"}},
    {"stopped",
     PlaybackState::Stopped,
     {"put_PlaybackStatus(0)", "ClearAll()", "put_IsEnabled(1)", "put_IsPlayEnabled(1)", "put_IsPauseEnabled(0)",
      "put_IsStopEnabled(0)", "put_IsFastForwardEnabled(0)", "put_IsRewindEnabled(0)"}},
    {"another value", PlaybackState(7), {}},
  };
  startAndClear();
  // An item is queued first so the stopped row's ClearAll has a display to clear, which the checks
  // after the loop confirm.
  Q_EMIT m_host.queued(item("audio", {{"title", "Song"}}));
  model().clearCalls();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // As the player emits it: on its own thread, queued to the GUI thread.
    std::thread([this, state = row.state] { Q_EMIT m_host.playbackStateChanged(state); }).join();
    EXPECT_TRUE(windowCalls().empty()) << "nothing runs on the player's thread";
    // Runs the queued slot on the test's thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(windowCalls(), row.calls);
    model().clearCalls();
  }
  // The last row changed nothing, so this is the state stopping left: display cleared, only play
  // offered; no row ever enabled next or previous.
  const win32::MediaControlsState state = model().controls(kWindow);
  EXPECT_EQ(state.type, MediaPlaybackType_Unknown) << "stopping cleared the display";
  EXPECT_EQ(state.musicTitle, "");
  EXPECT_FALSE(state.thumbnail);
  EXPECT_TRUE(state.playEnabled);
  EXPECT_FALSE(state.pauseEnabled || state.stopEnabled || state.fastForwardEnabled || state.rewindEnabled ||
               state.nextEnabled || state.previousEnabled);
}

// Music items fill title and artist from title and grandparentTitle; video items fill title and a
// subtitle; a photo is Unknown with no titles; a map without decision still shows as video with
// the default artwork.
TEST_F(MediaKeysTest, QueuedItemsShowTheirTypeAndTitles)
{
  struct Row
  {
    const char* name;
    QVariantMap media;
    MediaPlaybackType type;
    std::string musicTitle, artist, videoTitle, subtitle;
  };
  // Worked example: the episode has grandparentTitle Show, parentIndex 2 and index 5, giving the
  // subtitle "Show S2E5"; without index only "Show" remains, and the film has both numbers but no
  // grandparentTitle, so its subtitle stays empty.
  const Row rows[] = {
    {"audio with an artist", item("audio", {{"title", "Song"}, {"grandparentTitle", "Band"}}), MediaPlaybackType_Music,
     "Song", "Band", "", ""},
    {"audio without an artist", item("audio", {{"title", "Song"}}), MediaPlaybackType_Music, "Song", "", "", ""},
    {"episode", item("video", {{"title", "Pilot"}, {"grandparentTitle", "Show"}, {"parentIndex", 2}, {"index", 5}}),
     MediaPlaybackType_Video, "", "", "Pilot", "Show S2E5"},
    {"episode without its number",
     item("video", {{"title", "Pilot"}, {"grandparentTitle", "Show"}, {"parentIndex", 2}}), MediaPlaybackType_Video, "",
     "", "Pilot", "Show"},
    {"film", item("video", {{"title", "Film"}, {"parentIndex", 1}, {"index", 1}}), MediaPlaybackType_Video, "", "",
     "Film", ""},
    {"photo", item("photo", {{"title", "Beach"}}), MediaPlaybackType_Unknown, "", "", "", ""},
    {"no metadata at all", QVariantMap{{"type", "video"}}, MediaPlaybackType_Video, "", "", "", ""},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    SetUp();
    startAndClear();
    Q_EMIT m_host.queued(row.media);
    const win32::MediaControlsState state = model().controls(kWindow);
    EXPECT_EQ(state.type, row.type);
    EXPECT_EQ(state.musicTitle, row.musicTitle);
    EXPECT_EQ(state.musicArtist, row.artist);
    EXPECT_EQ(state.videoTitle, row.videoTitle);
    EXPECT_EQ(state.videoSubtitle, row.subtitle);
    ASSERT_TRUE(state.thumbnail) << "the default artwork";
    EXPECT_EQ(state.thumbnail->bytes, kIcon128);
    // Exactly one Update for each queued item, and it is the last call made.
    EXPECT_EQ(state.updates, 1);
    ASSERT_FALSE(windowCalls().empty());
    EXPECT_EQ(windowCalls().back(), "Update()");
    TearDown();
  }
}

// When the properties object cannot be fetched, the update stops there: the message is logged, no
// thumbnail is set and Update is never called.
TEST_F(MediaKeysTest, PropertiesFailureEndsTheUpdateBeforeThumbnailAndUpdate)
{
  struct Row
  {
    const char* type;
    const char* failing;
    const char* message;
  };
  for (const Row& row : {Row{"audio", "ISystemMediaTransportControlsDisplayUpdater::get_MusicProperties",
                             "Failed to get music properties"},
                         Row{"video", "ISystemMediaTransportControlsDisplayUpdater::get_VideoProperties",
                             "Failed to get video properties"}})
  {
    SCOPED_TRACE(row.type);
    SetUp();
    startAndClear();
    model().failCall(row.failing, E_FAIL);
    // Art and a url are given so the thumbnail would otherwise come from a URI, showing that step
    // is skipped too.
    Q_EMIT m_host.queued(item(QString::fromLatin1(row.type), {{"title", "t"}, {"art", "/a.jpg"}}, "http://h/x"));
    EXPECT_TRUE(
      TestLog::instance().seen(QStringLiteral("[WindowsMediaKeysInput] ") + QString::fromLatin1(row.message)));
    const std::vector<std::string> calls = windowCalls();
    // Two calls are made on the window's objects, the failing getter being the second.
    ASSERT_EQ(calls.size(), 2u);
    // Skips the "::" after the interface name to get the method; for the audio row this gives
    // "get_MusicProperties()".
    EXPECT_EQ(calls.back(), std::string(strchr(row.failing, ':') + 2) + "()");
    EXPECT_EQ(model().controls(kWindow).updates, 0);
    EXPECT_FALSE(model().controls(kWindow).thumbnail);
    TearDown();
  }
}

// Relative art is resolved against the media URL, and the media URL's query is added only when
// scheme, host and port all match; a host that differs only in case still matches and comes out in
// lower case.
TEST_F(MediaKeysTest, ArtworkGetsTheMediaQueryOnlyFromTheSameServer)
{
  const QString media = QStringLiteral("http://server:32400/library/parts/1/file.mkv?X-Token=secret");
  struct Row
  {
    const char* name;
    QString url;
    const char* art;
    const char* thumbnail;  // empty: the default artwork
  };
  // Worked example: "/photo/transcode?width=300" resolves on server:32400 and already has a query,
  // so "&X-Token=secret" is appended to it; "//images.example/a.jpg" takes the media URL's http
  // scheme but, being another host, gets no query.
  const Row rows[] = {
    {"same server", media, "/library/metadata/1/thumb/99",
     "http://server:32400/library/metadata/1/thumb/99?X-Token=secret"},
    {"same server, named in full", media, "http://SERVER:32400/a.jpg", "http://server:32400/a.jpg?X-Token=secret"},
    {"own query", media, "/photo/transcode?width=300", "http://server:32400/photo/transcode?width=300&X-Token=secret"},
    {"foreign host", media, "http://images.example/a.jpg", "http://images.example/a.jpg"},
    {"scheme-relative host", media, "//images.example/a.jpg", "http://images.example/a.jpg"},
    {"other scheme", media, "https://server:32400/a.jpg", "https://server:32400/a.jpg"},
    {"other port", media, "http://server:32401/a.jpg", "http://server:32401/a.jpg"},
    {"media without a query", "http://server:32400/file.mkv", "/a.jpg", "http://server:32400/a.jpg"},
    {"no artwork", media, "", ""},
    {"neither makes a URI", "not a url", "also not", ""},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    SetUp();
    startAndClear();
    Q_EMIT m_host.queued(item("video", {{"title", "t"}, {"art", row.art}}, row.url));
    const auto thumbnail = model().controls(kWindow).thumbnail;
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->uri, row.thumbnail);
    // URI artwork never comes from a stream, and the default artwork always does.
    EXPECT_EQ(thumbnail->fromStream, std::string(row.thumbnail).empty());
    EXPECT_EQ(model().controls(kWindow).updates, 1);
    TearDown();
  }
}

// Each of the three steps that build a URI reference, failing once, makes artworkReference answer
// empty.
TEST_F(MediaKeysTest, ArtworkFallsBackToTheIconWhenAStringOrUriCannotBeMade)
{
  for (const char* failing : {"WindowsCreateString", "IUriRuntimeClassFactory::CreateWithRelativeUri",
                              "IRandomAccessStreamReferenceStatics::CreateFromUri"})
  {
    SCOPED_TRACE(failing);
    SetUp();
    startAndClear();
    // The scripted failure is used up by one call, so the second call below goes through.
    model().failCall(failing, E_OUTOFMEMORY);
    EXPECT_FALSE(m_source->artworkReference("http://h/x?t=1", "/a.jpg"));
    EXPECT_TRUE(m_source->artworkReference("http://h/x?t=1", "/a.jpg")) << "the failure was spent";
    TearDown();
  }
}

// Mapped buttons report their key code once, pressed, from the thread that delivers the press;
// Record, the channel buttons and an unknown value report nothing but the handler still answers
// S_OK.
TEST_F(MediaKeysTest, ButtonsReportTheirKeyCodesAsPressedFromThePlatformThread)
{
  struct Row
  {
    SystemMediaTransportControlsButton button;
    const char* keycode;  // null: nothing reported
  };
  const Row rows[] = {
    {SystemMediaTransportControlsButton_Play, "KEY_PLAY"},
    {SystemMediaTransportControlsButton_Pause, "KEY_PAUSE"},
    {SystemMediaTransportControlsButton_Stop, "KEY_STOP"},
    {SystemMediaTransportControlsButton_Record, nullptr},
    {SystemMediaTransportControlsButton_FastForward, "KEY_SEEKFWD"},
    {SystemMediaTransportControlsButton_Rewind, "KEY_SEEKBCK"},
    {SystemMediaTransportControlsButton_Next, "KEY_NEXT"},
    {SystemMediaTransportControlsButton_Previous, "KEY_PREV"},
    {SystemMediaTransportControlsButton_ChannelUp, nullptr},
    {SystemMediaTransportControlsButton_ChannelDown, nullptr},
    {SystemMediaTransportControlsButton(10), nullptr},
  };
  start();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.button);
    std::thread::id reportedOn;
    // A direct connection runs the lambda on the emitting thread, so reportedOn records where the
    // signal came from.
    QMetaObject::Connection c = QObject::connect(
      m_source.get(), &Input::receivedInput, m_source.get(), [&] { reportedOn = std::this_thread::get_id(); },
      Qt::DirectConnection);
    QSignalSpy reports(m_source.get(), &Input::receivedInput);
    // pressButton returns one result per registered handler; one S_OK means exactly one handler
    // ran and succeeded.
    EXPECT_EQ(model().pressButton(kWindow, row.button), std::vector<HRESULT>{S_OK});
    // The lambda holds reportedOn by reference, and that variable ends with this iteration, so the
    // connection must not outlive it.
    QObject::disconnect(c);
    if (!row.keycode)
    {
      EXPECT_EQ(reports.count(), 0);
      continue;
    }
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toString(), "WindowsMediaKeys");
    EXPECT_EQ(reports.at(0).at(1).toString(), row.keycode);
    EXPECT_EQ(reports.at(0).at(2).value<Input::KeyState>(), Input::KeyPressed);
    // The report comes from the platform's thread, not the test's.
    EXPECT_NE(reportedOn, std::this_thread::get_id());
  }

  // With the button unreadable, the handler returns the platform's error, logs it and reports
  // nothing.
  model().failCall("ISystemMediaTransportControlsButtonPressedEventArgs::get_Button", E_FAIL);
  QSignalSpy reports(m_source.get(), &Input::receivedInput);
  EXPECT_EQ(model().pressButton(kWindow, SystemMediaTransportControlsButton_Play), std::vector<HRESULT>{E_FAIL})
    << "the handler answers the platform's error";
  EXPECT_EQ(reports.count(), 0);
  EXPECT_TRUE(TestLog::instance().seen("[WindowsMediaKeysInput] Failed to get media button from event"));
}

// The handler is removed before anything is released, then the stream, the display updater and the
// controls are released in that order.
TEST_F(MediaKeysTest, TheDestructorRemovesTheHandlerThenReleasesStreamUpdaterAndControls)
{
  startAndClear();
  m_source.reset();
  std::vector<std::string> released;
  for (const RuntimeCall& call : model().calls())
    released.push_back(call.interface.empty() ? call.text() : call.interface + "." + call.method);
  EXPECT_EQ(released, (std::vector<std::string>{"ISystemMediaTransportControls.remove_ButtonPressed",
                                                "IRandomAccessStream.Release",
                                                "ISystemMediaTransportControlsDisplayUpdater.Release",
                                                "ISystemMediaTransportControls.Release"}));
  EXPECT_EQ(model().controls(kWindow).handlers, 0);
  // No handler is left, so a press reaches nobody and yields no results.
  EXPECT_TRUE(model().pressButton(kWindow, SystemMediaTransportControlsButton_Play).empty());
}

// Through the manager, as the program runs: the sources in their order, and a press on the
// platform's thread arriving as the mapped action on the GUI thread.
// The user-data and installation folders, named before main.
const EnvironmentFolder userData("DORV_USERDATA_DIR");
const EnvironmentFolder resources("DORV_RESOURCE_PATH");

// Runs the manager with a map for WindowsMediaKeys that sends KEY_PLAY to play, checks the sources
// come up in a fixed order, then presses Record and Play and expects the single action play.
TEST(MediaKeysManagerTest, PressesReachTheManagerAsPressedKeysAfterTheKeyboard)
{
  userData.reset();
  resources.reset();
  QDir().mkpath(resources.filePath("inputmaps"));
  QFile map(resources.filePath("inputmaps/media-keys.json"));
  ASSERT_TRUE(map.open(QIODevice::WriteOnly));
  map.write(R"({name: "media-keys", idmatcher: "WindowsMediaKeys", mapping: {KEY_PLAY: "play", KEY_STOP: "stop"}})");
  map.close();
  model().reset();
  model().registerMediaClasses();
  TestLog::instance().forget();

  FakeHost host;
  {
    // The tail holds only the lines logged from here on, so positions compare this manager's lines
    // alone.
    const TestLog::Tail tail = TestLog::instance().tail();
    InputManager manager;
    manager.setMediaKeysHost(&host);
    manager.initialize();
    QStringList started;
    for (const char* name : {"Keyboard", "WindowsMediaKeys", "SDL", "CEC"})
      started << QStringLiteral("[InputManager] [%1] Successfully inited input").arg(QLatin1String(name));
    // Waits up to ten seconds for the last source's line before comparing the order.
    ASSERT_TRUE(TestLog::instance().waitForLine({started.last()}, 10000));
    const QString log = tail.text();
    int previous = -1;
    for (const QString& line : started)
    {
      SCOPED_TRACE(line.toStdString());
      // A missing line gives -1, which never exceeds the previous position, so absence fails as
      // well as a wrong order.
      const int at = log.indexOf(line);
      EXPECT_GT(at, previous);
      previous = at;
    }

    // The host reports running before the presses, as start() does in the fixture.
    Q_EMIT host.running();
    QSignalSpy actions(&manager, &InputService::hostInput);
    model().pressButton(kWindow, SystemMediaTransportControlsButton_Record);
    model().pressButton(kWindow, SystemMediaTransportControlsButton_Play);
    // The press arrives on the platform's thread, so the action is waited for until it reaches the
    // manager.
    ASSERT_TRUE(actions.wait(5000));
    EXPECT_EQ(actions.at(0).at(0).toStringList(), QStringList{"play"}) << "Record reported nothing";
    EXPECT_TRUE(TestLog::instance().seen("Input received: source: WindowsMediaKeys keycode: KEY_PLAY:2"));
  }
  // Reset after the manager's scope has ended, so its teardown calls are made on the model before
  // it is wiped.
  model().reset();
}
}  // namespace
