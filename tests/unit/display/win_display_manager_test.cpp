/*
 * Tests WinDisplayManager against the scripted win32 DisplayModel, which answers the display API
 * calls from a DisplaySet and records every call. Each fixture test starts from tvSet and replaces
 * the settle wait with a recorder. The tests then check what happened through changes(), the waits
 * recorded, the model's resulting state and the log. They cover struct-size checks, rate
 * conversion, listing with HDR twins, HDR target lookup, lookup by position, the order of HDR and
 * mode changes, the kick before HDR goes off, failures and delay caps. The last test checks which
 * thread a real switch resumes on.
 */
#include "display/WinDisplayManager.h"

#include "fixtures/PromiseOutcome.h"
#include "platform/win32/DisplayModel.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>

DORV_GUARD_ERROR_LINES();

namespace
{

using win32::DisplayModel;

// The TV's path, its target mode entry and its colour record all share this adapter and target. A
// display whose target lookup succeeds reports these values, and a failed lookup leaves both at
// zero.
const LUID kAdapter{7, 0};
constexpr UINT32 kTarget = 0x1100;

DISPLAYCONFIG_MODE_INFO modeEntry(DISPLAYCONFIG_MODE_INFO_TYPE type, UINT32 id)
{
  // Zero-initialised, so only the type, id and adapter are set.
  DISPLAYCONFIG_MODE_INFO entry{};
  entry.infoType = type;
  entry.id = id;
  entry.adapterId = kAdapter;
  return entry;
}

// A TV on DISPLAY1 with advanced colour, a plain monitor on DISPLAY2 to its right, a detached
// output on DISPLAY3 below the TV, and a mirroring driver that is never a display.
win32::DisplaySet tvSet(bool hdrEnabled = false)
{
  // Device order is TV, monitor, detached, mirror, and tests index devices and colors by this
  // order.
  win32::DisplaySet set;
  win32::DisplayDevice tv;
  tv.name = u"\\\\.\\DISPLAY1";
  tv.description = u"Gr\u00e4fik TV \u2013 HDMI";
  tv.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  // Six modes, including a 16-bit one and a 4K one. The whole-hertz values 59 and 23 become NTSC
  // rates once wrapped in WinMode.
  tv.modes = {win32::makeDevMode(1920, 1080, 32, 60), win32::makeDevMode(1920, 1080, 32, 59),
              win32::makeDevMode(1920, 1080, 32, 24), win32::makeDevMode(1920, 1080, 32, 23),
              win32::makeDevMode(1920, 1080, 16, 60), win32::makeDevMode(3840, 2160, 32, 60)};
  tv.current = win32::makeDevMode(1920, 1080, 32, 60);
  set.devices.push_back(tv);

  win32::DisplayDevice monitor;
  monitor.name = u"\\\\.\\DISPLAY2";
  monitor.description = u"Office";
  monitor.stateFlags = DISPLAY_DEVICE_MULTI_DRIVER | DISPLAY_DEVICE_PRIMARY_DEVICE;
  monitor.modes = {win32::makeDevMode(1280, 720, 32, 50), win32::makeDevMode(1280, 720, 32, 119)};
  // Current mode placed at (1920, 0), directly right of the TV.
  monitor.current = win32::makeDevMode(1280, 720, 32, 50, 0, {1920, 0});
  set.devices.push_back(monitor);

  win32::DisplayDevice detached;
  detached.name = u"\\\\.\\DISPLAY3";
  detached.description = u"Detached";
  detached.stateFlags = 0;
  detached.modes = {win32::makeDevMode(1280, 720, 32, 60)};
  // Placed at (0, 1080), below the TV, although it is not attached to the desktop.
  detached.current = win32::makeDevMode(1280, 720, 32, 60, 0, {0, 1080});
  set.devices.push_back(detached);

  win32::DisplayDevice mirror;
  mirror.name = u"\\\\.\\DISPLAYV1";
  mirror.description = u"Mirror";
  mirror.stateFlags = DISPLAY_DEVICE_MIRRORING_DRIVER;
  // The mirror has no readable current mode, so a position lookup logs it and skips it.
  mirror.currentReadable = false;
  set.devices.push_back(mirror);

  // The monitor's path first, so that the lookup has to compare names.
  set.paths = {{kAdapter, 2, u"\\\\.\\DISPLAY2", 3}, {kAdapter, 1, u"\\\\.\\DISPLAY1", 1}};
  set.modeTable = {
    modeEntry(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE, 1), modeEntry(DISPLAYCONFIG_MODE_INFO_TYPE_TARGET, kTarget),
    modeEntry(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE, 2), modeEntry(DISPLAYCONFIG_MODE_INFO_TYPE_TARGET, 0x2200)};
  // Only the TV's record supports advanced colour, and its enabled state follows hdrEnabled.
  set.colors = {{kAdapter, kTarget, true, hdrEnabled}, {kAdapter, 0x2200, false, false}};
  return set;
}

class WinDisplayManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Each test starts from the SDR TV set; tests that need HDR on script the set again.
    DisplayModel::instance().script(tvSet());
    // Records each requested delay in ms and returns at once, so tests never sleep.
    manager.setSettleWait([this](std::chrono::milliseconds delay) {
      waits.push_back(delay.count());
      return noWait();
    });
    TestLog::instance().lines();
  }

  std::shared_ptr<WinDisplay> display(int index)
  {
    auto displays = manager.getDisplays();
    // Returns null when the index is past the end of the list.
    if (index >= int(displays.size()))
      return nullptr;
    return std::dynamic_pointer_cast<WinDisplay>(displays[size_t(index)]);
  }

  std::shared_ptr<WinMode> mode(DWORD width, DWORD height, DWORD bpp, DWORD rate, bool hdr)
  {
    return std::make_shared<WinMode>(win32::makeDevMode(width, height, bpp, rate), hdr);
  }

  // The functions that changed something, in order.
  std::vector<std::string> changes()
  {
    std::vector<std::string> out;
    for (const win32::DisplayCall& call : DisplayModel::instance().calls())
    {
      if (call.function == "DisplayConfigSetDeviceInfo")
        out.push_back("hdr " + std::to_string(call.args.back()));
      else if (call.function == "ChangeDisplaySettingsExW")
        out.push_back("mode");
      else if (call.function == "kick")
        out.push_back("kick");
    }
    return out;
  }

  Outcome& switchTo(const std::shared_ptr<WinDisplay>& target, const std::shared_ptr<WinMode>& to, bool back,
                    quint64 delay = 250)
  {
    // Clearing the call log first means changes() sees only this switch.
    DisplayModel::instance().clearCalls();
    // Each outcome lives in its own unique_ptr, so the returned reference stays valid when later
    // switches grow the vector.
    outcomes.push_back(std::make_unique<Outcome>());
    Outcome& outcome = *outcomes.back();
    observe(manager.setMode(target, to, back, delay), &outcome);
    EXPECT_TRUE(outcome.waitFor());
    return outcome;
  }

  WinDisplayManager manager;
  std::vector<long> waits;
  std::vector<std::unique_ptr<Outcome>> outcomes;
};

TEST_F(WinDisplayManagerTest, RecordsWithAWrongSizeAreRefused)
{
  // Each size check is tested both smaller and larger than the real struct size.
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device) - 2;
  EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 0, &device, 0));
  device.cb = sizeof(device);
  EXPECT_TRUE(EnumDisplayDevicesW(nullptr, 0, &device, 0));

  DEVMODEW mode{};
  mode.dmSize = sizeof(mode) + 2;
  EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(ChangeDisplaySettingsExW(u"\\\\.\\DISPLAY1", &mode, nullptr, CDS_FULLSCREEN, nullptr),
            DISP_CHANGE_BADPARAM);
  mode.dmSize = sizeof(mode);
  EXPECT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));

  DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
  source.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof(source) - 4, kAdapter, 1};
  EXPECT_EQ(DisplayConfigGetDeviceInfo(&source.header), LONG(ERROR_INVALID_PARAMETER));
  source.header.size = sizeof(source);
  EXPECT_EQ(DisplayConfigGetDeviceInfo(&source.header), LONG(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(source.viewGdiDeviceName), u"\\\\.\\DISPLAY1");

  DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO color{};
  color.header = {DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO, sizeof(color) + 4, kAdapter, kTarget};
  EXPECT_EQ(DisplayConfigGetDeviceInfo(&color.header), LONG(ERROR_INVALID_PARAMETER));
  DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE state{};
  state.header = {DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE, sizeof(state) - 4, kAdapter, kTarget};
  state.value = 1;
  EXPECT_EQ(DisplayConfigSetDeviceInfo(&state.header), LONG(ERROR_INVALID_PARAMETER));
  // A refused set leaves the TV's HDR state off.
  EXPECT_FALSE(DisplayModel::instance().state().colors[0].enabled);
}

TEST_F(WinDisplayManagerTest, WholeHertzBecomeRatesOnlyForTheNtscFamily)
{
  const struct
  {
    DWORD frequency;
    float rate;
  } rows[] = {{59, 59.94006f}, {29, 29.97003f}, {23, 23.97602f}, {60, 60}, {119, 119}, {47, 47}, {24, 24}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.frequency);
    EXPECT_FLOAT_EQ(WinMode(win32::makeDevMode(1920, 1080, 32, row.frequency), false).refreshRate, row.rate);
  }
  const WinMode interlaced(win32::makeDevMode(1920, 1080, 32, 50, DM_INTERLACED), true);
  EXPECT_TRUE(interlaced.interlaced);
  EXPECT_EQ(interlaced.toString(), " 1920x 1080ix32bpp@50.000Hz HDR");
}

TEST_F(WinDisplayManagerTest, ListsDisplaysByStateFlagsAndModesWithHdrTwins)
{
  // Only the TV and the monitor are listed: the detached output has no flags and the mirror is a
  // mirroring driver.
  const auto displays = manager.getDisplays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]->name, "Name: Gr\u00e4fik TV \u2013 HDMI");
  EXPECT_EQ(displays[1]->name, "Name: Office");
  const auto tv = std::dynamic_pointer_cast<WinDisplay>(displays[0]);
  EXPECT_EQ(tv->targetAdapter.LowPart, kAdapter.LowPart);
  EXPECT_EQ(tv->targetId, kTarget);

  // The monitor is main because it carries the primary-device flag, even though it is listed
  // second.
  const auto main = manager.getMainDisplay();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "Name: Office");

  const auto tvModes = manager.getModes(tv);
  // Each of the TV's six modes is followed by an HDR twin with the same size and rate, giving 12.
  ASSERT_EQ(tvModes.size(), 12u);
  for (size_t i = 0; i < tvModes.size(); i += 2)
  {
    SCOPED_TRACE(i);
    EXPECT_FALSE(tvModes[i]->hdr);
    EXPECT_TRUE(tvModes[i + 1]->hdr);
    EXPECT_EQ(tvModes[i]->width, tvModes[i + 1]->width);
    EXPECT_EQ(tvModes[i]->refreshRate, tvModes[i + 1]->refreshRate);
  }
  EXPECT_FLOAT_EQ(tvModes[2]->refreshRate, 59.94006f);
  const auto monitorModes = manager.getModes(displays[1]);
  // The monitor has no advanced colour, so it gets no twins.
  ASSERT_EQ(monitorModes.size(), 2u);
  EXPECT_FLOAT_EQ(monitorModes[1]->refreshRate, 119);

  // Mode enumeration fails from index 2 on, leaving two modes plus their twins, which is 4.
  DisplayModel::instance().setFailures({.modesFailFrom = 2});
  EXPECT_EQ(manager.getModes(tv).size(), 4u);
  // When device enumeration fails from the start, there are no displays and no main display.
  DisplayModel::instance().setFailures({.devicesFailFrom = 0});
  EXPECT_TRUE(manager.getDisplays().empty());
  EXPECT_EQ(manager.getMainDisplay(), nullptr);
}

TEST_F(WinDisplayManagerTest, CurrentModeCarriesTheHdrState)
{
  DisplayModel::instance().script(tvSet(true));
  // With HDR enabled on the TV's target, the current mode reports HDR.
  const auto current = manager.getCurrentMode(display(0));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->toString(), " 1920x 1080px32bpp@60.000Hz HDR");

  auto set = tvSet();
  set.devices[0].currentReadable = false;
  DisplayModel::instance().script(set);
  // An unreadable current mode logs an error and gives null.
  TestLog::expectError("[WinDisplayManager] Failed to retrieve current mode");
  EXPECT_EQ(manager.getCurrentMode(display(0)), nullptr);
}

TEST_F(WinDisplayManagerTest, ATargetThatCannotBeFoundMeansNoHdr)
{
  struct Row
  {
    const char* name;
    void (*change)(win32::DisplaySet&);
  };
  // Each row breaks the path-to-target lookup in a different way, including a case-only name
  // mismatch.
  const Row rows[] = {
    {"no path for the device", [](win32::DisplaySet& set) { set.paths.pop_back(); }},
    {"index outside the table", [](win32::DisplaySet& set) { set.paths[1].targetModeIndex = 99; }},
    {"index of a source entry", [](win32::DisplaySet& set) { set.paths[1].targetModeIndex = 0; }},
    {"name differs in case", [](win32::DisplaySet& set) { set.paths[1].sourceName = u"\\\\.\\display1"; }},
    {"source name query fails", [](win32::DisplaySet& set) { set.paths.clear(); }},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    auto set = tvSet(true);
    row.change(set);
    DisplayModel::instance().script(set);
    const auto tv = display(0);
    ASSERT_TRUE(tv);
    // With no target found, the adapter and target stay at zero. The modes come without twins (6
    // instead of 12), and the current mode is not HDR even though HDR is enabled.
    EXPECT_EQ(tv->targetId, 0u);
    EXPECT_EQ(tv->targetAdapter.LowPart, 0u);
    EXPECT_EQ(manager.getModes(tv).size(), 6u);
    EXPECT_FALSE(manager.getCurrentMode(tv)->hdr);
  }
  DisplayModel::instance().script(tvSet());
  // A failing display-configuration query also leaves the target unset.
  DisplayModel::instance().setFailures({.queryConfig = LONG(ERROR_GEN_FAILURE)});
  EXPECT_EQ(display(0)->targetId, 0u);
}

TEST_F(WinDisplayManagerTest, DisplayAtWalksEveryDeviceWithRightAndBottomEdgesExcluded)
{
  auto set = tvSet();
  // A fifth device that cannot tell its mode: logged and passed over.
  set.devices[3].currentReadable = false;
  DisplayModel::instance().script(set);
  TestLog::expectError("[WinDisplayManager] Failed to retrieve current mode.");
  struct Row
  {
    const char* name;
    int x;
    int y;
    const char* display;  // nullptr: none
  };
  const Row rows[] = {
    {"top left corner", 0, 0, "Name: Gr\u00e4fik TV \u2013 HDMI"},
    {"bottom right pixel", 1919, 1079, "Name: Gr\u00e4fik TV \u2013 HDMI"},
    {"right edge belongs to the next", 1920, 0, "Name: Office"},
    {"bottom edge belongs to the one below, detached or not", 0, 1080, "Name: Detached"},
    {"negative", -1, 10, nullptr},
    {"gap below the monitor", 2500, 900, nullptr},
    {"past the monitor", 3200, 0, nullptr},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    TestLog::instance().lines();
    const auto found = manager.getDisplayAt(QPoint(row.x, row.y));
    EXPECT_EQ(found ? found->name : std::string("(none)"), row.display ? row.display : "(none)");
    if (!row.display)
    {
      const QStringList lines = TestLog::instance().lines();
      // A miss walks all four devices, logs the unreadable one once, and logs a position for the
      // other three.
      EXPECT_EQ(lines.filter(QStringLiteral("[WinDisplayManager] Looking at display \\\\.\\DISPLAY")).size(), 4);
      EXPECT_EQ(lines.filter(QStringLiteral("Failed to retrieve current mode.")).size(), 1);
      EXPECT_EQ(lines.filter(QStringLiteral("Position on virtual desktop: ")).size(), 3);
    }
  }
}

TEST_F(WinDisplayManagerTest, SwitchingIntoHdrChangesHdrFirstThenTheModeWithTwoWaits)
{
  // With the 250 ms default delay, the HDR change comes first, then the mode change, and each is
  // followed by one wait.
  const Outcome& outcome = switchTo(display(0), mode(1920, 1080, 32, 23, true), false);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  EXPECT_EQ(changes(), (std::vector<std::string>{"hdr 1", "mode"}));
  EXPECT_EQ(waits, (std::vector<long>{250, 250}));

  const auto change = DisplayModel::instance().callsOf("ChangeDisplaySettingsExW");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(change[0].mode->dmFields, 0x780000u);
  // The mode change is made with CDS_FULLSCREEN.
  EXPECT_EQ(change[0].args[1], std::int64_t(CDS_FULLSCREEN));
  const auto state = DisplayModel::instance().state();
  EXPECT_TRUE(state.colors[0].enabled);
  EXPECT_EQ(state.devices[0].current.dmDisplayFrequency, 23u);

  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines
              .filter(QStringLiteral("[WinDisplayManager] Switching to mode  1920x 1080px32bpp@23.976Hz HDR on "
                                     "display Name: Gr\u00e4fik TV \u2013 HDMI"))
              .size(),
            1);
  EXPECT_EQ(lines.filter(QStringLiteral("[WinDisplayManager] Switching HDR to 1")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("[WinDisplayManager] Changing randr")).size(), 1);
}

TEST_F(WinDisplayManagerTest, SwitchingBackWaitsForTheKickBeforeHdrGoesOff)
{
  DisplayModel::instance().script(tvSet(true));
  auto kick = Promise<void>::Create();
  // The kick is recorded in the call log so that changes() shows its place relative to the HDR and
  // mode calls.
  manager.setHdrKick([&] {
    DisplayModel::instance().record({"kick", {}, {}, std::nullopt, nullptr});
    return kick;
  });
  DisplayModel::instance().clearCalls();
  Outcome outcome;
  // back = true with HDR on and an SDR target needs the kick before HDR can go off.
  observe(manager.setMode(display(0), mode(3840, 2160, 32, 60, false), true, 100), &outcome);
  // The kick is asked for at once; nothing else happens until it has played.
  EXPECT_FALSE(outcome.settled);
  EXPECT_EQ(changes(), (std::vector<std::string>{"kick"}));
  // Only after the kick resolves do the HDR-off and mode calls follow.
  kick->resolve();
  ASSERT_TRUE(outcome.waitFor());
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  EXPECT_EQ(changes(), (std::vector<std::string>{"kick", "hdr 0", "mode"}));
  EXPECT_TRUE(TestLog::instance().contains(QStringLiteral("Switching back to mode  3840x 2160px32bpp@60.000Hz")));

  // A rejected kick rejects the switch and leaves HDR on.
  DisplayModel::instance().script(tvSet(true));
  // This kick promise is already rejected when it is returned.
  manager.setHdrKick([] {
    auto failed = Promise<void>::Create();
    failed->reject(std::make_exception_ptr(std::runtime_error("black clip failed")));
    return failed;
  });
  const Outcome& rejected = switchTo(display(0), mode(1920, 1080, 32, 60, false), true);
  EXPECT_EQ(rejected.error, "black clip failed");
  // The rejection error becomes the switch's error, and no HDR or mode call is made.
  EXPECT_TRUE(changes().empty());
  EXPECT_TRUE(DisplayModel::instance().state().colors[0].enabled);
}

TEST_F(WinDisplayManagerTest, WaitsFollowWhatChanged)
{
  struct Row
  {
    const char* name;
    bool hdrOn;
    std::shared_ptr<WinMode> target;
    std::optional<bool> result;
    std::vector<std::string> changes;
    size_t waits;
  };
  // Each row gives the starting HDR state, the target, the expected result, the changing calls and
  // the number of waits. A wait follows each change, and a switch that changes nothing resolves
  // false.
  const Row rows[] = {
    {"same mode", false, mode(1920, 1080, 32, 60, false), false, {}, 0},
    {"same mode, HDR already on", true, mode(1920, 1080, 32, 60, true), false, {}, 0},
    {"HDR only", false, mode(1920, 1080, 32, 60, true), true, {"hdr 1"}, 1},
    {"rate only", false, mode(1920, 1080, 32, 24, false), true, {"mode"}, 1},
    {"bits per pixel only: changed, with the bits kept", false, mode(1920, 1080, 16, 60, false), true, {"mode"}, 1},
    {"both", true, mode(1920, 1080, 32, 59, false), true, {"hdr 0", "mode"}, 2},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    DisplayModel::instance().script(tvSet(row.hdrOn));
    waits.clear();
    TestLog::instance().lines();
    const Outcome& outcome = switchTo(display(0), row.target, false);
    EXPECT_EQ(outcome.value, row.result);
    EXPECT_EQ(changes(), row.changes);
    EXPECT_EQ(waits.size(), row.waits);
    // In every row the device's stored bit depth stays 32, including the row that asks for 16
    // bits.
    EXPECT_EQ(DisplayModel::instance().state().devices[0].current.dmBitsPerPel, 32u);
    if (row.changes.empty())
    {
      const QStringList lines = TestLog::instance().lines().filter(QStringLiteral("[WinDisplayManager]"));
      // A switch that changes nothing logs a single WinDisplayManager line.
      EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    }
  }
}

TEST_F(WinDisplayManagerTest, FailedCallsAreLoggedWithTheirCodesAndStillWaited)
{
  // ERROR_GEN_FAILURE is 31 and DISP_CHANGE_FAILED is -1; both codes appear in the logged errors.
  DisplayModel::instance().setFailures(
    {.setAdvancedColor = LONG(ERROR_GEN_FAILURE), .changeSettings = DISP_CHANGE_FAILED});
  TestLog::expectError("Failed to set HDR, error: 31");
  TestLog::expectError("Failed to changed DisplayMode, error: -1");
  const Outcome& outcome = switchTo(display(0), mode(1920, 1080, 32, 24, true), false);
  EXPECT_EQ(outcome.value, std::optional<bool>(false));
  // Both waits still happen after failed calls, and the result is false.
  EXPECT_EQ(waits.size(), 2u);
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter(QStringLiteral("[WinDisplayManager] Failed to set HDR, error: 31")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("[WinDisplayManager] Failed to changed DisplayMode, error: -1")).size(), 1);

  // A mode the device does not list is refused by the platform.
  DisplayModel::instance().script(tvSet());
  TestLog::expectError("Failed to changed DisplayMode, error: -2");
  // 800x600 is not in the TV's list, so the platform answers -2 and the switch resolves false.
  EXPECT_EQ(switchTo(display(0), mode(800, 600, 32, 60, false), false).value, std::optional<bool>(false));
}

TEST_F(WinDisplayManagerTest, AnUnreadableCurrentModeStillTriesTheChange)
{
  auto set = tvSet();
  set.devices[0].currentReadable = false;
  DisplayModel::instance().script(set);
  // The copy keeps the display's own fields, while the model reports no current mode for it.
  const auto tv = std::make_shared<WinDisplay>(*display(0));
  const Outcome& outcome = switchTo(tv, mode(1920, 1080, 32, 24, false), false);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  // The mode change is still attempted, makes no HDR call and resolves true.
  EXPECT_EQ(changes(), (std::vector<std::string>{"mode"}));
}

TEST_F(WinDisplayManagerTest, OversizedDelaysAreCapped)
{
  // 3e9 ms is at least 2^31, so both waits become 0.
  switchTo(display(0), mode(1920, 1080, 32, 24, true), false, 3'000'000'000ull);
  EXPECT_EQ(waits, (std::vector<long>{0, 0}));
  DisplayModel::instance().script(tvSet());
  waits.clear();
  // A full day in ms is capped at 20000 ms for each wait.
  switchTo(display(0), mode(1920, 1080, 32, 24, true), false, 86'400'000ull);
  EXPECT_EQ(waits, (std::vector<long>{20000, 20000}));
}

TEST(WinDisplayManagerThreads, ASwitchOnAWorkerThreadResumesThereAfterEachWait)
{
  DisplayModel::instance().script(tvSet());
  // No setSettleWait here, so the manager's own wait runs on the event loop of the thread that
  // started the switch.
  WinDisplayManager manager;  // the real settle wait, on the worker's event loop
  QThread worker;
  QObject onWorker;
  onWorker.moveToThread(&worker);
  worker.start();
  Outcome outcome;
  std::shared_ptr<WinDisplay> tv;
  // Both listing and setMode run on the worker thread.
  QMetaObject::invokeMethod(&onWorker, [&] {
    tv = std::dynamic_pointer_cast<WinDisplay>(manager.getDisplays().front());
    observe(manager.setMode(tv, std::make_shared<WinMode>(win32::makeDevMode(1920, 1080, 32, 24), true), false, 5),
            &outcome);
  });
  ASSERT_TRUE(outcome.waitFor());
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  // The outcome settles on the worker, and the mode change is made there too, after the real 5 ms
  // wait.
  EXPECT_EQ(outcome.thread, &worker);
  const auto change = DisplayModel::instance().callsOf("ChangeDisplaySettingsExW");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].thread, &worker);
  // The worker is stopped before the stack objects it used are destroyed.
  worker.quit();
  worker.wait();
}

}  // namespace
