/*
 * Declares Win32-shaped records, flags, result codes and prototypes for listing display devices
 * and modes, changing a mode, querying configuration paths and reading or setting per-target
 * device information. Callers set a record's size field (cb, dmSize or header.size) before each
 * call, and the functions compare it with sizeof the full record. The static_asserts pin those
 * sizes and one offset, so a layout change fails to compile. A mode-info entry is a tagged union:
 * infoType says whether targetMode or sourceMode holds data. Device-info packets begin with the
 * shared header, and the functions cast the header pointer to the packet that header.type names,
 * so header must stay the first member.
 */
#pragma once
// Display configuration: display devices and their modes (the GDI functions), the active paths
// of the display configuration, and the advanced-colour (HDR) state of a target. The functions
// (DisplayConfigurationFunctions.cpp) run over the in-memory model of DisplayModel.h; nothing
// reaches a real display.
//
// The records have the platform's layout: WCHAR is a 16-bit code unit, so DISPLAY_DEVICEW is 840
// bytes, DEVMODEW 220, the source-name record 84, the advanced-colour record 32 and the
// advanced-colour state 24. A record whose size field is wrong is refused as on Windows.
//
// Threads: any thread.

#include "platform/win32/Win32Types.h"

#include <cstddef>

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

// Length of dmFormName in UTF-16 units.
constexpr int CCHFORMNAME = 32;

// --- display devices ---
struct DISPLAY_DEVICEW
{
  // Must equal sizeof(DISPLAY_DEVICEW), 840, or EnumDisplayDevicesW refuses the call; the fill
  // zeroes the record and then writes this value back.
  DWORD cb;
  // Filled from the device name, cut to 31 units plus the terminator.
  WCHAR DeviceName[32];
  // Filled from the device description, cut to 127 units plus the terminator.
  WCHAR DeviceString[128];
  DWORD StateFlags;
  // DeviceID and DeviceKey are left zeroed by EnumDisplayDevicesW.
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};
using PDISPLAY_DEVICEW = DISPLAY_DEVICEW*;

// StateFlags bits; findDevice uses DISPLAY_DEVICE_PRIMARY_DEVICE to choose the device when a call
// passes a null name.
constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_MULTI_DRIVER = 0x00000002;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
constexpr DWORD DISPLAY_DEVICE_MIRRORING_DRIVER = 0x00000008;

// --- display modes (the display variant of the record) ---
struct DEVMODEW
{
  // EnumDisplaySettingsExW writes the part after the last backslash here, so "\\.\DISPLAY1"
  // becomes "DISPLAY1".
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  // Must equal sizeof(DEVMODEW), 220, for both listing and changing; answers set it back to 220.
  WORD dmSize;
  // Answers always set this to 0.
  WORD dmDriverExtra;
  // In a change request this selects which fields are applied; a bit outside the six DM_ flags
  // below makes the change fail with DISP_CHANGE_BADMODE.
  DWORD dmFields;
  // Desktop position of the current mode; listed modes are answered with 0,0 and with DM_POSITION
  // cleared.
  POINTL dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  // Holds DM_INTERLACED among others, and is part of the mode comparison.
  DWORD dmDisplayFlags;
  // Whole hertz.
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};

// In the model both values answer the device's current mode.
constexpr DWORD ENUM_CURRENT_SETTINGS = DWORD(-1);
constexpr DWORD ENUM_REGISTRY_SETTINGS = DWORD(-2);

// These six flags together are the only fields ChangeDisplaySettingsExW accepts.
constexpr DWORD DM_POSITION = 0x00000020;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

constexpr DWORD DM_INTERLACED = 0x00000002;

// Of these, only CDS_TEST changes behaviour: it checks the change without storing it.
constexpr DWORD CDS_UPDATEREGISTRY = 0x00000001;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr DWORD CDS_FULLSCREEN = 0x00000004;

// ChangeDisplaySettingsExW answers SUCCESSFUL, BADPARAM or BADMODE, or a scripted failure code.
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_RESTART = 1;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_NOTUPDATED = -3;
constexpr LONG DISP_CHANGE_BADFLAGS = -4;
constexpr LONG DISP_CHANGE_BADPARAM = -5;

// --- display configuration paths and modes ---
struct DISPLAYCONFIG_RATIONAL
{
  UINT32 Numerator;
  UINT32 Denominator;
};

struct DISPLAYCONFIG_2DREGION
{
  UINT32 cx;
  UINT32 cy;
};

// QueryDisplayConfig always sets modeInfoIdx here to the invalid index, because paths carry no
// source mode entry.
struct DISPLAYCONFIG_PATH_SOURCE_INFO
{
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 statusFlags;
};

// modeInfoIdx indexes the returned mode array; adapterId and id are copied from that entry only
// when the index is in range, otherwise they stay zero.
struct DISPLAYCONFIG_PATH_TARGET_INFO
{
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 outputTechnology;
  UINT32 rotation;
  UINT32 scaling;
  DISPLAYCONFIG_RATIONAL refreshRate;
  UINT32 scanLineOrdering;
  BOOL targetAvailable;
  UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_INFO
{
  DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
  DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
  UINT32 flags;
};

struct DISPLAYCONFIG_VIDEO_SIGNAL_INFO
{
  UINT64 pixelRate;
  DISPLAYCONFIG_RATIONAL hSyncFreq;
  DISPLAYCONFIG_RATIONAL vSyncFreq;
  DISPLAYCONFIG_2DREGION activeSize;
  DISPLAYCONFIG_2DREGION totalSize;
  UINT32 videoStandard;
  UINT32 scanLineOrdering;
};

struct DISPLAYCONFIG_TARGET_MODE
{
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO targetVideoSignalInfo;
};

struct DISPLAYCONFIG_SOURCE_MODE
{
  UINT32 width;
  UINT32 height;
  UINT32 pixelFormat;
  POINTL position;
};

// Says which union member of a mode-info entry holds data.
enum DISPLAYCONFIG_MODE_INFO_TYPE : UINT32
{
  DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE = 1,
  DISPLAYCONFIG_MODE_INFO_TYPE_TARGET = 2,
  DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE = 3,
};

struct DISPLAYCONFIG_MODE_INFO
{
  DISPLAYCONFIG_MODE_INFO_TYPE infoType;
  UINT32 id;
  LUID adapterId;
  // Only the member that infoType names is meaningful.
  union
  {
    DISPLAYCONFIG_TARGET_MODE targetMode;
    DISPLAYCONFIG_SOURCE_MODE sourceMode;
  };
};

// QueryDisplayConfig reports DISPLAYCONFIG_TOPOLOGY_EXTEND when a topology is requested.
enum DISPLAYCONFIG_TOPOLOGY_ID : UINT32
{
  DISPLAYCONFIG_TOPOLOGY_INTERNAL = 1,
  DISPLAYCONFIG_TOPOLOGY_CLONE = 2,
  DISPLAYCONFIG_TOPOLOGY_EXTEND = 4,
  DISPLAYCONFIG_TOPOLOGY_EXTERNAL = 8,
};

// Exactly one of these values is accepted; any combination is refused. QDC_DATABASE_CURRENT
// requires a topology pointer, and the other two forbid one.
constexpr UINT32 QDC_ALL_PATHS = 0x00000001;
constexpr UINT32 QDC_ONLY_ACTIVE_PATHS = 0x00000002;
constexpr UINT32 QDC_DATABASE_CURRENT = 0x00000004;

// --- device information ---
enum DISPLAYCONFIG_DEVICE_INFO_TYPE : UINT32
{
  // GetDeviceInfo answers only the source-name and advanced-colour-info types (GET_TARGET_NAME
  // gives ERROR_NOT_SUPPORTED); SetDeviceInfo takes only SET_ADVANCED_COLOR_STATE.
  DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1,
  DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2,
  DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO = 9,
  DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE = 10,
};

// type selects the packet, size must equal sizeof the whole packet, and adapterId with id
// identifies the source or target.
struct DISPLAYCONFIG_DEVICE_INFO_HEADER
{
  DISPLAYCONFIG_DEVICE_INFO_TYPE type;
  UINT32 size;
  LUID adapterId;
  UINT32 id;
};

struct DISPLAYCONFIG_SOURCE_DEVICE_NAME
{
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  // Zero-filled, then set to the matching path's source name, cut to fit with a terminator.
  WCHAR viewGdiDeviceName[CCHDEVICENAME];
};

// value: bit 0 advanced colour supported, bit 1 enabled, bit 2 wide colour enforced, bit 3
// advanced colour force-disabled.
struct DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO
{
  // The model sets only bits 0 and 1 of value.
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  UINT32 value;
  UINT32 colorEncoding;
  // 10 while advanced colour is enabled, 8 otherwise.
  UINT32 bitsPerColorChannel;
};

// value: bit 0 enable advanced colour.
struct DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE
{
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  UINT32 value;
};

// These sizes are what the size-field checks compare against.
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DEVMODEW) == 220);
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72);
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == 64);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO) == 32);
static_assert(sizeof(DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE) == 24);
static_assert(offsetof(DEVMODEW, dmPosition) == 76);

// --- functions ---
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD devNum, PDISPLAY_DEVICEW displayDevice, DWORD flags);
// Same as EnumDisplaySettingsExW with flags 0.
BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode);
BOOL EnumDisplaySettingsExW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode, DWORD flags);
LONG ChangeDisplaySettingsExW(LPCWSTR deviceName, DEVMODEW* devMode, HWND hwnd, DWORD flags, void* param);
// Reports how many paths and mode entries QueryDisplayConfig will write.
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements, UINT32* numModeInfoArrayElements);
// The caller passes array capacities in the two counts; on success they are replaced by the counts
// written.
LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                        UINT32* numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                        DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId);
// Answers in place: the packet that the header begins is filled.
LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket);
LONG DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* setPacket);
