#pragma once
// Resources: the program module's resources by name and type (icon groups and the icon images
// they list), their bytes, and the choice of an icon image from a group's directory. The
// functions (ResourceFunctions.cpp) run over the in-memory resources of ResourceModel.h, which
// hold nothing until a test adds them.
//
// Threads: any thread.

#include "platform/win32/Win32Types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using PBYTE = BYTE*;

// A resource name or type given by number, as MAKEINTRESOURCEA makes it.
inline LPCSTR MAKEINTRESOURCEA(WORD id)
{
  return reinterpret_cast<LPCSTR>(std::uintptr_t(id));
}
inline bool IS_INTRESOURCE(LPCSTR name)
{
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

inline const LPCSTR RT_ICON = MAKEINTRESOURCEA(3);
inline const LPCSTR RT_GROUP_ICON = MAKEINTRESOURCEA(14);

constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_MONOCHROME = 0x0001;

#pragma pack(push, 2)
// An icon group resource: this header, then idCount entries, each naming an RT_ICON resource.
struct GRPICONDIR
{
  WORD idReserved;  // 0
  WORD idType;      // 1: icons
  WORD idCount;
};
struct GRPICONDIRENTRY
{
  BYTE bWidth;   // 0: 256 pixels
  BYTE bHeight;  // 0: 256 pixels
  BYTE bColorCount;
  BYTE bReserved;
  WORD wPlanes;
  WORD wBitCount;
  DWORD dwBytesInRes;
  WORD nId;  // the RT_ICON resource holding the image
};
#pragma pack(pop)
static_assert(sizeof(GRPICONDIR) == 6 && sizeof(GRPICONDIRENTRY) == 14);

// module null: the program's own module.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL resourceData);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The nId of the directory entry that fits cxDesired x cyDesired best (0: the system's default
// icon size); 0 when the directory holds none.
int LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT flags);
