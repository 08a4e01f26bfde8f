/*
 * Declares the shared integer aliases, opaque handle types, geometry structs, error and HRESULT
 * codes, and the last-error accessors that every family header builds on.
 */
#pragma once
// The basic types, handles, error codes and identifiers that every family of the Windows API
// shares, with the platform's names and values.

#include <cstdint>

// --- basic types ---
using BOOL = int;
using BOOLEAN = unsigned char;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using CHAR = char;
using WCHAR = char16_t;  // UTF-16 code units, as on Windows
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using ATOM = WORD;
using HRESULT = std::int32_t;
using COLORREF = DWORD;
using EXECUTION_STATE = DWORD;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;

// Each handle gets its own incomplete struct type, so handles of different kinds, such as an HWND
// and an HICON, do not convert into one another, while nullptr still fits any of them.
#define DORV_DECLARE_HANDLE(name)                                                                                      \
  struct name##__;                                                                                                     \
  using name = name##__*
DORV_DECLARE_HANDLE(HWND);
DORV_DECLARE_HANDLE(HINSTANCE);
DORV_DECLARE_HANDLE(HICON);
DORV_DECLARE_HANDLE(HBRUSH);
DORV_DECLARE_HANDLE(HMENU);
DORV_DECLARE_HANDLE(HDC);
DORV_DECLARE_HANDLE(HMONITOR);
#undef DORV_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;

#ifndef TRUE
// Guarded so that a definition coming from another header is kept rather than redefined.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct POINT
{
  LONG x;
  LONG y;
};
struct POINTL
{
  LONG x;
  LONG y;
};
// Width and height are right - left and bottom - top, as the window model computes them, so {0, 0,
// 1920, 1080} is 1920 by 1080.
struct RECT
{
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// --- errors ---
constexpr DWORD ERROR_SUCCESS = 0;
// Values GetLastError reports after a failed call; WindowModel::consumeFailure sets a scripted one
// through SetLastError when a failure fires.
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

constexpr HRESULT S_OK = 0;
// Converting the unsigned literal keeps its bit pattern, so every one of these failure codes is
// negative as a signed 32-bit HRESULT.
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = HRESULT(0x80040100u);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = HRESULT(0x80040101u);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = HRESULT(0x80040102u);

// The calling thread's last error, as on Windows (LastError.cpp).
DWORD GetLastError();
// Sets the calling thread's last error.
void SetLastError(DWORD error);

// Sizes the szDevice array of MONITORINFOEXA.
constexpr int CCHDEVICENAME = 32;

// --- locally unique identifiers (privileges, display adapters) ---
struct LUID
{
  // The two halves of a 64-bit identifier: the low half unsigned, the high half signed.
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;
