/*
 * Maps GDI display devices and their settings to the neutral Display and Mode types. It also links
 * each device to its display-configuration target so the HDR state can be read and set. getModes
 * lists every mode twice when the target supports HDR, once SDR and once HDR. setMode first
 * switches HDR if its state differs, then the video mode if it differs, waiting through settle
 * after each. The settle wait and the HDR kick are replaceable seams copied under m_seamMutex and
 * awaited outside it.
 */
#include "display/WinDisplayManager.h"

#include "core/CoroPromise.h"
#include "core/Log.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>

namespace
{
// A device counts as a display when either flag is set; getDisplayAt does not apply this filter.
constexpr DWORD kDisplayDeviceMask = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_MULTI_DRIVER;
// Only size, interlace flags and frequency are applied on a switch; depth and position in the
// record are not.
constexpr DWORD kSwitchFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;

template <std::size_t N>
std::u16string textOf(const WCHAR (&text)[N])
{
  // Stops at the first NUL, or at the end of the array when there is none.
  return std::u16string(text, std::find(text, text + N, WCHAR(0)));
}

std::string utf8(const std::u16string& text)
{
  return QString::fromStdU16String(text).toStdString();
}

DEVMODEW emptyDevMode()
{
  DEVMODEW mode{};
  // The GDI settings calls need dmSize filled in before they write the record.
  mode.dmSize = sizeof(DEVMODEW);
  return mode;
}

bool readCurrent(const WinDisplay& display, DEVMODEW& mode)
{
  mode = emptyDevMode();
  return EnumDisplaySettingsW(display.device.DeviceName, ENUM_CURRENT_SETTINGS, &mode) != FALSE;
}

bool sameVideoMode(const DisplayManager::Mode& a, const DisplayManager::Mode& b)
{
  // HDR is left out because setMode switches it separately from the video mode.
  return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate &&
         a.bitsPerPixel == b.bitsPerPixel && a.interlaced == b.interlaced;
}
}  // namespace

WinDisplay::WinDisplay(const DISPLAY_DEVICEW& record) : device(record)
{
  name = fmt::format("Name: {}", utf8(textOf(record.DeviceString)));
}

WinMode::WinMode(const DEVMODEW& source, bool isHdr) : record(source)
{
  width = int(record.dmPelsWidth);
  height = int(record.dmPelsHeight);
  bitsPerPixel = int(record.dmBitsPerPel);
  interlaced = (record.dmDisplayFlags & DM_INTERLACED) != 0;
  refreshRate = float(record.dmDisplayFrequency);
  // The platform reports the NTSC rates as the whole number below them.
  if (record.dmDisplayFrequency == 59 || record.dmDisplayFrequency == 29 || record.dmDisplayFrequency == 23)
    refreshRate = (refreshRate + 1) / 1.001f;
  hdr = isHdr;
}

WinDisplayManager::WinDisplayManager(QObject* parent) : DisplayManager(parent)
{
}

std::shared_ptr<WinDisplay> WinDisplayManager::makeDisplay(const DISPLAY_DEVICEW& record)
{
  auto display = std::make_shared<WinDisplay>(record);
  findDisplayTarget(*display);
  return display;
}

void WinDisplayManager::findDisplayTarget(WinDisplay& display)
{
  UINT32 pathCount = 0;
  UINT32 modeCount = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS || pathCount == 0)
    return;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
  // At least one element, so the query always gets a buffer; both counts are then set to what the
  // query returned.
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(std::max<UINT32>(modeCount, 1));
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr) !=
      ERROR_SUCCESS)
    return;

  const std::u16string deviceName = textOf(display.device.DeviceName);
  for (UINT32 i = 0; i < pathCount; ++i)
  {
    const DISPLAYCONFIG_PATH_INFO& path = paths[i];
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof(source);
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    // Only the active path whose source GDI name equals this device's name is used.
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS || textOf(source.viewGdiDeviceName) != deviceName)
      continue;
    // An index outside the table, or an entry that is not a target, leaves the target unknown.
    const UINT32 index = path.targetInfo.modeInfoIdx;
    if (index < modeCount && modes[index].infoType == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET)
    {
      display.targetAdapter = modes[index].adapterId;
      display.targetId = modes[index].id;
    }
    // The first matching path ends the search, whether or not it gave a target.
    return;
  }
}

AdvancedColorInfo WinDisplayManager::queryAdvancedColorInfo(const WinDisplay& display)
{
  DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO info{};
  info.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO;
  info.header.size = sizeof(info);
  info.header.adapterId = display.targetAdapter;
  info.header.id = display.targetId;
  if (DisplayConfigGetDeviceInfo(&info.header) != ERROR_SUCCESS)
    return {};
  // Bit 0 is whether advanced colour is supported and bit 1 whether it is enabled; a failed query
  // leaves both unknown.
  return {(info.value & 1u) != 0, (info.value & 2u) != 0};
}

std::vector<DisplayManager::DisplayPtr> WinDisplayManager::getDisplays()
{
  std::vector<DisplayPtr> displays;
  // Indexes run until the enumeration fails; there is no fixed count.
  for (DWORD index = 0;; ++index)
  {
    DISPLAY_DEVICEW record{};
    record.cb = sizeof(record);
    if (!EnumDisplayDevicesW(nullptr, index, &record, 0))
      break;
    if (record.StateFlags & kDisplayDeviceMask)
      displays.push_back(makeDisplay(record));
  }
  return displays;
}

DisplayManager::DisplayPtr WinDisplayManager::getMainDisplay()
{
  for (DWORD index = 0;; ++index)
  {
    DISPLAY_DEVICEW record{};
    record.cb = sizeof(record);
    if (!EnumDisplayDevicesW(nullptr, index, &record, 0))
      return nullptr;
    if (record.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
      return makeDisplay(record);
  }
}

std::vector<DisplayManager::ModePtr> WinDisplayManager::getModes(const DisplayPtr& display)
{
  const auto win = std::dynamic_pointer_cast<WinDisplay>(display);
  if (!win)
    return {};
  // Unknown support counts as no support, so only SDR modes are listed.
  const bool twins = queryAdvancedColorInfo(*win).supported.value_or(false);
  std::vector<ModePtr> modes;
  for (DWORD index = 0;; ++index)
  {
    DEVMODEW record = emptyDevMode();
    if (!EnumDisplaySettingsExW(win->device.DeviceName, index, &record, 0))
      break;
    modes.push_back(std::make_shared<WinMode>(record, false));
    // The SDR entry comes first, so on equal weight and rate findBestVideoMode keeps SDR.
    if (twins)
      modes.push_back(std::make_shared<WinMode>(record, true));
  }
  return modes;
}

DisplayManager::ModePtr WinDisplayManager::getCurrentMode(const DisplayPtr& display)
{
  ScopedLogContext context("WinDisplayManager");
  const auto win = std::dynamic_pointer_cast<WinDisplay>(display);
  DEVMODEW record;
  if (!win || !readCurrent(*win, record))
  {
    logError("Failed to retrieve current mode");
    return nullptr;
  }
  // An unknown HDR state reports the mode as SDR.
  return std::make_shared<WinMode>(record, queryAdvancedColorInfo(*win).enabled.value_or(false));
}

DisplayManager::DisplayPtr WinDisplayManager::getDisplayAt(int x, int y)
{
  ScopedLogContext context("WinDisplayManager");
  for (DWORD index = 0;; ++index)
  {
    DISPLAY_DEVICEW record{};
    record.cb = sizeof(record);
    if (!EnumDisplayDevicesW(nullptr, index, &record, 0))
      return nullptr;
    logVerbose("Looking at display %s", utf8(textOf(record.DeviceName)));
    DEVMODEW mode = emptyDevMode();
    if (!EnumDisplaySettingsW(record.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
    {
      logError("Failed to retrieve current mode.");
      continue;
    }
    // Widened to 64 bits so that left + width - 1 cannot overflow.
    const qint64 left = mode.dmPosition.x;
    const qint64 top = mode.dmPosition.y;
    const qint64 width = mode.dmPelsWidth;
    const qint64 height = mode.dmPelsHeight;
    logVerbose("Position on virtual desktop: %dx%d (%dx%d)", mode.dmPosition.x, mode.dmPosition.y,
               int(mode.dmPelsWidth), int(mode.dmPelsHeight));
    // Edges are inclusive: left 1920 with width 1920 covers x from 1920 to 3839.
    if (x >= left && x <= left + width - 1 && y >= top && y <= top + height - 1)
      return makeDisplay(record);
  }
}

void WinDisplayManager::setSettleWait(SettleWait wait)
{
  std::lock_guard lock(m_seamMutex);
  m_settleWait = std::move(wait);
}

void WinDisplayManager::setHdrKick(HdrKick kick)
{
  std::lock_guard lock(m_seamMutex);
  m_hdrKick = std::move(kick);
}

WinDisplayManager::HdrKick WinDisplayManager::hdrKick() const
{
  std::lock_guard lock(m_seamMutex);
  return m_hdrKick;
}

std::shared_ptr<Promise<void>> WinDisplayManager::settle(std::chrono::milliseconds delay)
{
  SettleWait wait;
  {
    std::lock_guard lock(m_seamMutex);
    // Copied under the lock and awaited outside it, so the lock is never held across a wait.
    wait = m_settleWait;
  }
  if (wait)
    co_await wait(delay);
  else
    co_await delay;
}

std::shared_ptr<Promise<bool>> WinDisplayManager::setMode(DisplayPtr display, ModePtr mode, bool back, quint64 delayMs)
{
  ScopedLogContext context("WinDisplayManager");
  const auto win = std::dynamic_pointer_cast<WinDisplay>(display);
  const auto target = std::dynamic_pointer_cast<WinMode>(mode);
  if (!win || !target)
  {
    logError("Cannot switch to a mode or display of another display layer");
    co_return false;
  }

  logDebug("Switching %sto mode %s on display %s", back ? "back " : "", target->toString(), win->name);
  const std::chrono::milliseconds delay(settleDelay(delayMs));

  bool hdrDone = false;
  const AdvancedColorInfo color = queryAdvancedColorInfo(*win);
  // An unknown enabled state differs from either target value, so HDR is then set explicitly.
  if (color.supported.value_or(false) && color.enabled != target->hdr)
  {
    logDebug("Switching HDR to %d", target->hdr ? 1 : 0);
    if (back)
    {
      // Only when switching back, so the renderer can leave HDR output before the display does.
      if (const HdrKick kick = hdrKick())
        co_await kick();
    }
    DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE state{};
    state.header.type = DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE;
    state.header.size = sizeof(state);
    state.header.adapterId = win->targetAdapter;
    state.header.id = win->targetId;
    state.value = target->hdr ? 1u : 0u;
    const LONG result = DisplayConfigSetDeviceInfo(&state.header);
    hdrDone = result == ERROR_SUCCESS;
    if (!hdrDone)
      logError("Failed to set HDR, error: %d", result);
    // The settle wait follows even a failed change.
    co_await settle(delay);
  }

  bool modeDone = false;
  DEVMODEW currentRecord;
  // Read after the HDR step, since that step can change the current mode.
  const bool currentKnown = readCurrent(*win, currentRecord);
  if (!currentKnown)
    logWarning("Failed to retrieve current mode; changing the mode anyway");
  if (!currentKnown || !sameVideoMode(WinMode(currentRecord, false), *target))
  {
    logDebug("Changing randr");
    DEVMODEW record = target->record;
    // The target's record is copied so that the mode handed in keeps its fields.
    record.dmFields = kSwitchFields;
    const LONG result = ChangeDisplaySettingsExW(win->device.DeviceName, &record, nullptr, CDS_FULLSCREEN, nullptr);
    modeDone = result == DISP_CHANGE_SUCCESSFUL;
    if (!modeDone)
      logError("Failed to changed DisplayMode, error: %d", result);
    co_await settle(delay);
  }
  // False when nothing needed changing or every attempted change failed.
  co_return hdrDone || modeDone;
}
