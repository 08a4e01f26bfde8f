#pragma once
// The Windows Runtime as the media-keys source calls it: runtime strings, activation, the
// inspectable base interface, the system media transport controls with their display updater and
// display properties, random-access streams and stream references, and URIs. The functions
// (WindowsRuntimeFunctions.cpp) run over the in-memory model of RuntimeModel.h, in which no class
// is registered until a test registers it: at run time every activation answers
// REGDB_E_CLASSNOTREG, as on a system without these classes.
//
// The interface identifiers below are this stand-in's own; the program only hands them back.
//
// Threads: any thread, as the platform's free-threaded objects. The button-pressed handlers are
// called on a thread of the model's (RuntimeModel::pressButton).

#include "platform/win32/Win32Types.h"
#include "platform/win32/Windowing.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using UINT64 = std::uint64_t;
using INT64 = std::int64_t;
using ULONG = DWORD;
using PCWSTR = const WCHAR*;
using PCNZWCH = const WCHAR*;

// --- results ---
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_BOUNDS = HRESULT(0x8000000Bu);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = HRESULT(0x8000000Eu);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);

inline constexpr bool SUCCEEDED(HRESULT hr)
{
  return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr)
{
  return hr < 0;
}

inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
  return IsEqualGUID(a, b);
}

// --- runtime strings: immutable UTF-16 texts; the null string is the empty text ---
struct HSTRING__;
using HSTRING = HSTRING__*;

HRESULT WindowsCreateString(PCNZWCH sourceString, UINT32 length, HSTRING* string);
HRESULT WindowsDeleteString(HSTRING string);
// The string's characters (a static empty text for the null string) and, when asked, its length.
PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length);

// --- the inspectable base ---
enum TrustLevel
{
  BaseTrust = 0,
  PartialTrust = 1,
  FullTrust = 2,
};

struct EventRegistrationToken
{
  INT64 value;
};

// Identifiers. IID_IUnknown and IID_IInspectable carry the platform's values. InterfaceId<I>::iid
// names an interface's identifier by its type, which IID_PPV_ARGS uses.
template <typename Interface>
struct InterfaceId;

#define DORV_INTERFACE_ID(name, ...)                                                                                   \
  struct name;                                                                                                         \
  inline constexpr IID IID_##name{__VA_ARGS__};                                                                        \
  template <>                                                                                                          \
  struct InterfaceId<name>                                                                                             \
  {                                                                                                                    \
    static constexpr const IID& iid = IID_##name;                                                                      \
  }
#define DORV_RUNTIME_IID(name, n)                                                                                      \
  DORV_INTERFACE_ID(name, 0xD0A70000u + (n), 0x7A1D, 0x4E0C, {0x8B, 0x0E, 0x52, 0x75, 0x6E, 0x74, 0x69, 0x6D})
DORV_INTERFACE_ID(IUnknown, 0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});
DORV_INTERFACE_ID(IInspectable, 0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90});
DORV_RUNTIME_IID(ISystemMediaTransportControlsInterop, 1);
DORV_RUNTIME_IID(ISystemMediaTransportControls, 2);
DORV_RUNTIME_IID(ISystemMediaTransportControlsDisplayUpdater, 3);
DORV_RUNTIME_IID(ISystemMediaTransportControlsButtonPressedEventArgs, 4);
DORV_RUNTIME_IID(IButtonPressedEventHandler, 5);
DORV_RUNTIME_IID(IMusicDisplayProperties, 6);
DORV_RUNTIME_IID(IVideoDisplayProperties, 7);
DORV_RUNTIME_IID(IRandomAccessStream, 8);
DORV_RUNTIME_IID(IRandomAccessStreamReference, 9);
DORV_RUNTIME_IID(IRandomAccessStreamReferenceStatics, 10);
DORV_RUNTIME_IID(IUriRuntimeClass, 11);
DORV_RUNTIME_IID(IUriRuntimeClassFactory, 12);
DORV_RUNTIME_IID(IStream, 13);
DORV_RUNTIME_IID(IActivationFactory, 14);
#undef DORV_RUNTIME_IID
#undef DORV_INTERFACE_ID

// The identifier and the out-pointer of an interface pointer's address, for the calls that take
// both.
#define IID_PPV_ARGS(pp)                                                                                               \
  InterfaceId<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::iid, reinterpret_cast<void**>(pp)

struct IInspectable : IUnknown
{
  virtual HRESULT GetIids(ULONG* iidCount, IID** iids) = 0;
  virtual HRESULT GetRuntimeClassName(HSTRING* className) = 0;
  virtual HRESULT GetTrustLevel(TrustLevel* trustLevel) = 0;

protected:
  ~IInspectable() = default;
};

struct IActivationFactory : IInspectable
{
  virtual HRESULT ActivateInstance(IInspectable** instance) = 0;

protected:
  ~IActivationFactory() = default;
};

// --- activation ---
inline constexpr const char16_t* RuntimeClass_Windows_Media_SystemMediaTransportControls =
  u"Windows.Media.SystemMediaTransportControls";
inline constexpr const char16_t* RuntimeClass_Windows_Storage_Streams_InMemoryRandomAccessStream =
  u"Windows.Storage.Streams.InMemoryRandomAccessStream";
inline constexpr const char16_t* RuntimeClass_Windows_Storage_Streams_RandomAccessStreamReference =
  u"Windows.Storage.Streams.RandomAccessStreamReference";
inline constexpr const char16_t* RuntimeClass_Windows_Foundation_Uri = u"Windows.Foundation.Uri";

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);
HRESULT RoActivateInstance(HSTRING activatableClassId, IInspectable** instance);

// --- streams ---
struct LARGE_INTEGER
{
  INT64 QuadPart;
};
struct ULARGE_INTEGER
{
  UINT64 QuadPart;
};

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STGC_DEFAULT = 0;

// The classic stream interface, as made over a runtime stream.
struct IStream : IUnknown
{
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;

protected:
  ~IStream() = default;
};

struct IRandomAccessStream : IInspectable
{
  virtual HRESULT get_Size(UINT64* value) = 0;
  virtual HRESULT put_Size(UINT64 value) = 0;
  virtual HRESULT get_Position(UINT64* value) = 0;
  virtual HRESULT Seek(UINT64 position) = 0;
  virtual HRESULT get_CanRead(BOOLEAN* value) = 0;
  virtual HRESULT get_CanWrite(BOOLEAN* value) = 0;

protected:
  ~IRandomAccessStream() = default;
};

// An IStream over the runtime stream (an IRandomAccessStream), sharing its bytes and position.
HRESULT CreateStreamOverRandomAccessStream(IUnknown* randomAccessStream, REFIID riid, void** stream);

// Where the platform reads an image from: a URI it fetches itself, or a stream.
struct IRandomAccessStreamReference : IInspectable
{
protected:
  ~IRandomAccessStreamReference() = default;
};

struct IUriRuntimeClass : IInspectable
{
  virtual HRESULT get_AbsoluteUri(HSTRING* value) = 0;
  virtual HRESULT get_RawUri(HSTRING* value) = 0;
  virtual HRESULT get_SchemeName(HSTRING* value) = 0;
  virtual HRESULT get_Host(HSTRING* value) = 0;
  // The scheme's default port when the URI names none.
  virtual HRESULT get_Port(INT32* value) = 0;
  virtual HRESULT get_Path(HSTRING* value) = 0;
  // With its leading "?"; empty when the URI has no query.
  virtual HRESULT get_Query(HSTRING* value) = 0;
  virtual HRESULT get_Fragment(HSTRING* value) = 0;

protected:
  ~IUriRuntimeClass() = default;
};

struct IUriRuntimeClassFactory : IInspectable
{
  // E_INVALIDARG unless the text is an absolute URI.
  virtual HRESULT CreateUri(HSTRING uri, IUriRuntimeClass** instance) = 0;
  // relativeUri resolved against baseUri.
  virtual HRESULT CreateWithRelativeUri(HSTRING baseUri, HSTRING relativeUri, IUriRuntimeClass** instance) = 0;

protected:
  ~IUriRuntimeClassFactory() = default;
};

struct IRandomAccessStreamReferenceStatics : IInspectable
{
  virtual HRESULT CreateFromUri(IUriRuntimeClass* uri, IRandomAccessStreamReference** reference) = 0;
  virtual HRESULT CreateFromStream(IRandomAccessStream* stream, IRandomAccessStreamReference** reference) = 0;

protected:
  ~IRandomAccessStreamReferenceStatics() = default;
};

// --- the system media transport controls ---
enum MediaPlaybackStatus
{
  MediaPlaybackStatus_Closed = 0,
  MediaPlaybackStatus_Changing = 1,
  MediaPlaybackStatus_Stopped = 2,
  MediaPlaybackStatus_Playing = 3,
  MediaPlaybackStatus_Paused = 4,
};

enum MediaPlaybackType
{
  MediaPlaybackType_Unknown = 0,
  MediaPlaybackType_Music = 1,
  MediaPlaybackType_Video = 2,
  MediaPlaybackType_Image = 3,
};

enum SystemMediaTransportControlsButton
{
  SystemMediaTransportControlsButton_Play = 0,
  SystemMediaTransportControlsButton_Pause = 1,
  SystemMediaTransportControlsButton_Stop = 2,
  SystemMediaTransportControlsButton_Record = 3,
  SystemMediaTransportControlsButton_FastForward = 4,
  SystemMediaTransportControlsButton_Rewind = 5,
  SystemMediaTransportControlsButton_Next = 6,
  SystemMediaTransportControlsButton_Previous = 7,
  SystemMediaTransportControlsButton_ChannelUp = 8,
  SystemMediaTransportControlsButton_ChannelDown = 9,
};

struct IMusicDisplayProperties : IInspectable
{
  virtual HRESULT put_Title(HSTRING value) = 0;
  virtual HRESULT put_AlbumArtist(HSTRING value) = 0;
  virtual HRESULT put_Artist(HSTRING value) = 0;

protected:
  ~IMusicDisplayProperties() = default;
};

struct IVideoDisplayProperties : IInspectable
{
  virtual HRESULT put_Title(HSTRING value) = 0;
  virtual HRESULT put_Subtitle(HSTRING value) = 0;

protected:
  ~IVideoDisplayProperties() = default;
};

struct ISystemMediaTransportControlsDisplayUpdater : IInspectable
{
  virtual HRESULT get_Type(MediaPlaybackType* value) = 0;
  virtual HRESULT put_Type(MediaPlaybackType value) = 0;
  virtual HRESULT put_Thumbnail(IRandomAccessStreamReference* value) = 0;
  virtual HRESULT get_MusicProperties(IMusicDisplayProperties** value) = 0;
  virtual HRESULT get_VideoProperties(IVideoDisplayProperties** value) = 0;
  virtual HRESULT ClearAll() = 0;
  virtual HRESULT Update() = 0;

protected:
  ~ISystemMediaTransportControlsDisplayUpdater() = default;
};

struct ISystemMediaTransportControlsButtonPressedEventArgs : IInspectable
{
  virtual HRESULT get_Button(SystemMediaTransportControlsButton* value) = 0;

protected:
  ~ISystemMediaTransportControlsButtonPressedEventArgs() = default;
};

struct ISystemMediaTransportControls;

// The typed handler of ButtonPressed (sender, arguments).
struct IButtonPressedEventHandler : IUnknown
{
  virtual HRESULT Invoke(ISystemMediaTransportControls* sender,
                         ISystemMediaTransportControlsButtonPressedEventArgs* args) = 0;

protected:
  ~IButtonPressedEventHandler() = default;
};

struct ISystemMediaTransportControls : IInspectable
{
  virtual HRESULT get_PlaybackStatus(MediaPlaybackStatus* value) = 0;
  virtual HRESULT put_PlaybackStatus(MediaPlaybackStatus value) = 0;
  virtual HRESULT get_DisplayUpdater(ISystemMediaTransportControlsDisplayUpdater** value) = 0;
  virtual HRESULT put_IsEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsPlayEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsStopEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsPauseEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsRecordEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsFastForwardEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsRewindEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsPreviousEnabled(BOOLEAN value) = 0;
  virtual HRESULT put_IsNextEnabled(BOOLEAN value) = 0;
  virtual HRESULT add_ButtonPressed(IButtonPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_ButtonPressed(EventRegistrationToken token) = 0;

protected:
  ~ISystemMediaTransportControls() = default;
};

// The controls' activation factory: the controls that belong to a window.
struct ISystemMediaTransportControlsInterop : IInspectable
{
  virtual HRESULT GetForWindow(HWND appWindow, REFIID riid, void** mediaTransportControl) = 0;

protected:
  ~ISystemMediaTransportControlsInterop() = default;
};
