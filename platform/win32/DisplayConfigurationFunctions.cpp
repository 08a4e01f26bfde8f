// The display-configuration functions of DisplayConfiguration.h over DisplayModel.

#include "platform/win32/DisplayConfiguration.h"
#include "platform/win32/DisplayModel.h"

#include <QString>

#include <algorithm>
#include <cstring>

using win32::DisplayCall;
using win32::DisplayDevice;
using win32::DisplayFailures;
using win32::DisplayModel;
using win32::DisplaySet;

namespace
{

// Set on every path that QueryDisplayConfig returns.
constexpr UINT32 DISPLAYCONFIG_PATH_ACTIVE = 0x00000001;
// Marks a path end with no entry in the mode array.
constexpr UINT32 DISPLAYCONFIG_PATH_MODE_IDX_INVALID = 0xffffffff;
// All six are applied field by field; any other dmFields bit rejects the change.
constexpr DWORD kAppliedFields =
  DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;

DisplayModel& model()
{
  return DisplayModel::instance();
}

// A null name becomes empty, so recording a call never dereferences null.
std::u16string nameOf(LPCWSTR name)
{
  return name ? std::u16string(name) : std::u16string();
}

// Converts through QString so that journal entries hold UTF-8.
std::string utf8(const std::u16string& text)
{
  return QString::fromStdU16String(text).toStdString();
}

template <std::size_t N>
void copyName(WCHAR (&to)[N], const std::u16string& from)
{
  // Keeps at most N-1 units and always terminates: a 40-unit name copied into a 32-unit field
  // keeps 31 units.
  const std::size_t n = std::min(from.size(), N - 1);
  std::copy_n(from.data(), n, to);
  to[n] = 0;
}

bool sameLuid(const LUID& a, const LUID& b)
{
  return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// A null name means the primary device.
DisplayDevice* findDevice(DisplaySet& set, LPCWSTR name)
{
  for (DisplayDevice& device : set.devices)
  {
    // A named lookup is an exact, case-sensitive match on the whole name; a null name takes the
    // first device flagged primary, and no match gives nullptr.
    if (name ? device.name == name : (device.stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0)
      return &device;
  }
  return nullptr;
}

bool sameMode(const DEVMODEW& a, const DEVMODEW& b)
{
  // Position is not compared, so a change that only moves a device still matches its listed mode.
  return a.dmPelsWidth == b.dmPelsWidth && a.dmPelsHeight == b.dmPelsHeight && a.dmBitsPerPel == b.dmBitsPerPel &&
         a.dmDisplayFrequency == b.dmDisplayFrequency && a.dmDisplayFlags == b.dmDisplayFlags;
}

// The listed record as the caller receives it: the caller's size, no driver extra.
void answerMode(DEVMODEW* to, const DEVMODEW& from, const std::u16string& deviceName)
{
  *to = from;
  // The caller's dmSize was already checked to be 220, and stored modes may carry other values
  // here.
  to->dmSize = sizeof(DEVMODEW);
  to->dmDriverExtra = 0;
  // rfind is used twice; a name with no backslash is copied whole.
  copyName(to->dmDeviceName,
           deviceName.substr(deviceName.rfind(u'\\') == std::u16string::npos ? 0 : deviceName.rfind(u'\\') + 1));
}

// First colour entry whose adapter and id both match the header; nullptr if none does.
win32::TargetColor* findColor(DisplaySet& set, const DISPLAYCONFIG_DEVICE_INFO_HEADER& header)
{
  for (win32::TargetColor& color : set.colors)
    if (sameLuid(color.adapter, header.adapterId) && color.id == header.id)
      return &color;
  return nullptr;
}

// Exact comparison, so a combination such as QDC_ALL_PATHS | QDC_DATABASE_CURRENT is refused.
bool validQueryFlags(UINT32 flags)
{
  return flags == QDC_ALL_PATHS || flags == QDC_ONLY_ACTIVE_PATHS || flags == QDC_DATABASE_CURRENT;
}

std::int64_t luidValue(const LUID& luid)
{
  // Packs the LUID into one journal number: HighPart 1 with LowPart 2 gives 0x100000002.
  return (std::int64_t(luid.HighPart) << 32) | luid.LowPart;
}

}  // namespace

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD devNum, PDISPLAY_DEVICEW displayDevice, DWORD flags)
{
  // Recorded before any checks, so refused calls also appear in the journal when it is on.
  model().record({"EnumDisplayDevicesW", utf8(nameOf(device)), {devNum, flags}, std::nullopt, nullptr});
  if (!displayDevice || displayDevice->cb != sizeof(DISPLAY_DEVICEW))
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the adapters' outputs are listed here; the monitors behind one output are not modelled.
  if (device)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    // devicesFailFrom cuts the listing short: with three devices and devicesFailFrom 1, index 0
    // succeeds while 1 and 2 fail like an index past the end.
    if (devNum >= set.devices.size() || (failures.devicesFailFrom >= 0 && devNum >= DWORD(failures.devicesFailFrom)))
    {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const DisplayDevice& listed = set.devices[devNum];
    // memset clears the whole record, so cb is saved and written back; DeviceID and DeviceKey stay
    // zero.
    const DWORD cb = displayDevice->cb;
    std::memset(displayDevice, 0, sizeof(DISPLAY_DEVICEW));
    displayDevice->cb = cb;
    copyName(displayDevice->DeviceName, listed.name);
    copyName(displayDevice->DeviceString, listed.description);
    displayDevice->StateFlags = listed.stateFlags;
    return TRUE;
  });
}

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode)
{
  return EnumDisplaySettingsExW(deviceName, modeNum, devMode, 0);
}

BOOL EnumDisplaySettingsExW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode, DWORD flags)
{
  // modeNum is recorded as signed, so ENUM_CURRENT_SETTINGS appears as -1 and
  // ENUM_REGISTRY_SETTINGS as -2, not 4294967295.
  model().record({"EnumDisplaySettingsExW",
                  utf8(nameOf(deviceName)),
                  {std::int64_t(std::int32_t(modeNum)), flags},
                  std::nullopt,
                  nullptr});
  if (!devMode || devMode->dmSize != sizeof(DEVMODEW))
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    const DisplayDevice* device = findDevice(set, deviceName);
    if (!device)
    {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Both sentinels answer the current mode, which keeps DM_POSITION and its desktop position.
    if (modeNum == ENUM_CURRENT_SETTINGS || modeNum == ENUM_REGISTRY_SETTINGS)
    {
      if (!device->currentReadable)
      {
        ::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      answerMode(devMode, device->current, device->name);
      return TRUE;
    }
    // Reached only for real indices; modesFailFrom works like devicesFailFrom in
    // EnumDisplayDevicesW.
    if (modeNum >= device->modes.size() || (failures.modesFailFrom >= 0 && modeNum >= DWORD(failures.modesFailFrom)))
    {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    answerMode(devMode, device->modes[modeNum], device->name);
    devMode->dmFields &= ~DM_POSITION;  // a listed mode has no place on the desktop
    devMode->dmPosition = POINTL{0, 0};
    return TRUE;
  });
}

LONG ChangeDisplaySettingsExW(LPCWSTR deviceName, DEVMODEW* devMode, HWND hwnd, DWORD flags, void* param)
{
  // The whole record is copied into the journal before validation, so even refused requests show
  // what was passed.
  model().record(
    {"ChangeDisplaySettingsExW",
     utf8(nameOf(deviceName)),
     {std::int64_t(reinterpret_cast<std::intptr_t>(hwnd)), flags, std::int64_t(reinterpret_cast<std::intptr_t>(param))},
     devMode ? std::optional<DEVMODEW>(*devMode) : std::nullopt,
     nullptr});
  // A null devMode, a window handle or an extra parameter is refused with DISP_CHANGE_BADPARAM
  // before the lock is taken.
  if (hwnd || param || !devMode || devMode->dmSize != sizeof(DEVMODEW))
    return DISP_CHANGE_BADPARAM;
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    DisplayDevice* device = findDevice(set, deviceName);
    if (!device)
      return DISP_CHANGE_BADPARAM;
    // An unknown device is reported before a scripted failure, and a scripted failure before any
    // field check.
    if (failures.changeSettings != DISP_CHANGE_SUCCESSFUL)
      return failures.changeSettings;
    if (devMode->dmFields & ~kAppliedFields)
      return DISP_CHANGE_BADMODE;

    // Starting from the current mode keeps every field the request does not name: current
    // 1920x1080 at 60 Hz with only DM_DISPLAYFREQUENCY and 144 gives 1920x1080 at 144 Hz, accepted
    // only if that mode is listed.
    DEVMODEW next = device->current;
    const DWORD fields = devMode->dmFields;
    if (fields & DM_PELSWIDTH)
      next.dmPelsWidth = devMode->dmPelsWidth;
    if (fields & DM_PELSHEIGHT)
      next.dmPelsHeight = devMode->dmPelsHeight;
    if (fields & DM_BITSPERPEL)
      next.dmBitsPerPel = devMode->dmBitsPerPel;
    if (fields & DM_DISPLAYFLAGS)
      next.dmDisplayFlags = devMode->dmDisplayFlags;
    if (fields & DM_DISPLAYFREQUENCY)
      next.dmDisplayFrequency = devMode->dmDisplayFrequency;
    if (fields & DM_POSITION)
      next.dmPosition = devMode->dmPosition;
    const bool listed = std::any_of(device->modes.begin(), device->modes.end(),
                                    [&](const DEVMODEW& mode) { return sameMode(mode, next); });
    if (!listed)
      return DISP_CHANGE_BADMODE;
    // With CDS_TEST the change is checked and reported as successful but not stored.
    if (!(flags & CDS_TEST))
      device->current = next;
    return DISP_CHANGE_SUCCESSFUL;
  });
}

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements, UINT32* numModeInfoArrayElements)
{
  model().record({"GetDisplayConfigBufferSizes", {}, {flags}, std::nullopt, nullptr});
  // The counts cover all paths in the set whatever the accepted flag, since the set holds only
  // active paths.
  if (!numPathArrayElements || !numModeInfoArrayElements || !validQueryFlags(flags))
    return LONG(ERROR_INVALID_PARAMETER);
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    // A scripted failure is returned before anything is written, so the outputs keep their values.
    if (failures.bufferSizes != ERROR_SUCCESS)
      return failures.bufferSizes;
    *numPathArrayElements = UINT32(set.paths.size());
    *numModeInfoArrayElements = UINT32(set.modeTable.size());
    return LONG(ERROR_SUCCESS);
  });
}

LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                        UINT32* numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                        DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId)
{
  model().record({"QueryDisplayConfig", {}, {flags}, std::nullopt, nullptr});
  if (!numPathArrayElements || !numModeInfoArrayElements || !pathArray || !modeInfoArray || !validQueryFlags(flags))
    return LONG(ERROR_INVALID_PARAMETER);
  // A topology pointer is required with QDC_DATABASE_CURRENT and refused with the other flags.
  if ((flags == QDC_DATABASE_CURRENT) != (currentTopologyId != nullptr))
    return LONG(ERROR_INVALID_PARAMETER);
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    if (failures.queryConfig != ERROR_SUCCESS)
      return failures.queryConfig;
    // Counts are checked under the same lock that fills the arrays; if the set grows after
    // GetDisplayConfigBufferSizes, this fails with the counts unchanged.
    if (*numPathArrayElements < set.paths.size() || *numModeInfoArrayElements < set.modeTable.size())
      return LONG(ERROR_INSUFFICIENT_BUFFER);
    for (std::size_t i = 0; i < set.paths.size(); ++i)
    {
      const win32::DisplayPath& path = set.paths[i];
      DISPLAYCONFIG_PATH_INFO info{};
      info.sourceInfo.adapterId = path.sourceAdapter;
      info.sourceInfo.id = path.sourceId;
      info.sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
      // Copied as it is, even when it is out of range.
      info.targetInfo.modeInfoIdx = path.targetModeIndex;
      if (path.targetModeIndex < set.modeTable.size())
      {
        info.targetInfo.adapterId = set.modeTable[path.targetModeIndex].adapterId;
        info.targetInfo.id = set.modeTable[path.targetModeIndex].id;
      }
      // Every path in the set is reported as available and active.
      info.targetInfo.targetAvailable = TRUE;
      info.flags = DISPLAYCONFIG_PATH_ACTIVE;
      pathArray[i] = info;
    }
    // The whole mode table is copied in order, so path indices stay valid in the caller's array.
    std::copy(set.modeTable.begin(), set.modeTable.end(), modeInfoArray);
    *numPathArrayElements = UINT32(set.paths.size());
    *numModeInfoArrayElements = UINT32(set.modeTable.size());
    if (currentTopologyId)
      *currentTopologyId = DISPLAYCONFIG_TOPOLOGY_EXTEND;
    return LONG(ERROR_SUCCESS);
  });
}

LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket)
{
  // Checked before recording, so a null packet is not journaled.
  if (!requestPacket)
    return LONG(ERROR_INVALID_PARAMETER);
  model().record({"DisplayConfigGetDeviceInfo",
                  {},
                  {requestPacket->type, requestPacket->size, luidValue(requestPacket->adapterId), requestPacket->id},
                  std::nullopt,
                  nullptr});
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    switch (requestPacket->type)
    {
      case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME:
      {
        // The size is checked before a scripted failure, so a wrong size fails with
        // ERROR_INVALID_PARAMETER even when a failure is scripted.
        if (requestPacket->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME))
          return LONG(ERROR_INVALID_PARAMETER);
        if (failures.sourceName != ERROR_SUCCESS)
          return failures.sourceName;
        for (const win32::DisplayPath& path : set.paths)
        {
          // The first path with a matching source adapter and id answers; no match fails with
          // ERROR_INVALID_PARAMETER.
          if (sameLuid(path.sourceAdapter, requestPacket->adapterId) && path.sourceId == requestPacket->id)
          {
            // The cast is sound because size was checked equal to the full packet.
            auto* answer = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(requestPacket);
            // copyName writes only up to its terminator, so clearing first leaves no caller data
            // after the name.
            std::fill(std::begin(answer->viewGdiDeviceName), std::end(answer->viewGdiDeviceName), WCHAR(0));
            copyName(answer->viewGdiDeviceName, path.sourceName);
            return LONG(ERROR_SUCCESS);
          }
        }
        return LONG(ERROR_INVALID_PARAMETER);
      }
      case DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO:
      {
        if (requestPacket->size != sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO))
          return LONG(ERROR_INVALID_PARAMETER);
        if (failures.getAdvancedColor != ERROR_SUCCESS)
          return failures.getAdvancedColor;
        const win32::TargetColor* color = findColor(set, *requestPacket);
        if (!color)
          return LONG(ERROR_INVALID_PARAMETER);
        auto* answer = reinterpret_cast<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO*>(requestPacket);
        // Bit 0 for supported, bit 1 for enabled: a supported, enabled target gives 3.
        answer->value = (color->supported ? 1u : 0u) | (color->enabled ? 2u : 0u);
        answer->colorEncoding = 0;
        answer->bitsPerColorChannel = color->enabled ? 10 : 8;
        return LONG(ERROR_SUCCESS);
      }
      default:
        // Any other type, GET_TARGET_NAME included, fails without checking size.
        return LONG(ERROR_NOT_SUPPORTED);
    }
  });
}

LONG DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* setPacket)
{
  if (!setPacket)
    return LONG(ERROR_INVALID_PARAMETER);
  // value is read only when the packet is the full set record; otherwise 0 is journaled.
  const bool isColorState = setPacket->type == DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE &&
                            setPacket->size == sizeof(DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE);
  const std::int64_t value =
    isColorState ? reinterpret_cast<DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE*>(setPacket)->value : 0;
  model().record({"DisplayConfigSetDeviceInfo",
                  {},
                  {setPacket->type, setPacket->size, luidValue(setPacket->adapterId), setPacket->id, value},
                  std::nullopt,
                  nullptr});
  // Type is checked before size: a wrong type gives ERROR_NOT_SUPPORTED, the right type with a
  // wrong size gives ERROR_INVALID_PARAMETER.
  if (setPacket->type != DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE)
    return LONG(ERROR_NOT_SUPPORTED);
  if (!isColorState)
    return LONG(ERROR_INVALID_PARAMETER);
  return model().locked([&](DisplaySet& set, DisplayFailures& failures) {
    if (failures.setAdvancedColor != ERROR_SUCCESS)
      return failures.setAdvancedColor;
    win32::TargetColor* color = findColor(set, *setPacket);
    if (!color)
      return LONG(ERROR_INVALID_PARAMETER);
    // An unsupported target refuses the change and keeps its enabled state.
    if (!color->supported)
      return LONG(ERROR_NOT_SUPPORTED);
    // Only bit 0 counts: value 3 enables, value 2 disables.
    color->enabled = (value & 1) != 0;
    return LONG(ERROR_SUCCESS);
  });
}
