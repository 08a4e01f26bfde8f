/*
 * Implements the runtime classes that the model serves: factories chosen by class name, an
 * in-memory random-access stream with a classic IStream view, URIs over QUrl, stream references,
 * and the media transport controls with their display updater and properties. Each object derives
 * from Object, which counts it live in the model and journals its Release with its window;
 * Inspectable adds a class name. A call a test may fail goes through enter, which journals it and
 * answers the scripted failure before any argument is checked. Controls and display objects keep
 * nothing but their window: every read and write goes to that window's MediaControlsState in the
 * model, so many instances for one window agree.
 */
#include "platform/win32/RuntimeObjects.h"

#include "platform/win32/RuntimeModel.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>

namespace win32::runtime
{

namespace
{

RuntimeModel& model()
{
  return RuntimeModel::instance();
}

// Copies exactly the reported length, so nothing depends on a terminator.
std::u16string textOf(HSTRING string)
{
  UINT32 length = 0;
  const PCWSTR buffer = WindowsGetStringRawBuffer(string, &length);
  return std::u16string(buffer, length);
}

HRESULT makeString(const QString& text, HSTRING* out)
{
  if (!out)
    return E_POINTER;
  // The length is the count of UTF-16 units, matching what utf16() points to.
  return WindowsCreateString(reinterpret_cast<PCNZWCH>(text.utf16()), UINT32(text.size()), out);
}

std::string flag(BOOLEAN value)
{
  // Any nonzero BOOLEAN is journaled as "1".
  return value ? "1" : "0";
}

// The reference counting and identity every object shares. Release is journaled with the
// object's window, so that the order in which the program lets go can be read back.
template <typename Interface>
class Object : public Interface
{
public:
  // The count starts at one, so the creator holds the first reference.
  Object(const char* interfaceName, HWND window) : m_interface(interfaceName), m_window(window)
  {
    model().objectMade();
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // IUnknown, the object's own interface and, for inspectable interfaces, IInspectable all yield
  // the same pointer; a success adds a reference for the caller.
  HRESULT QueryInterface(REFIID riid, void** object) override
  {
    if (!object)
      return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceId<Interface>::iid);
    if constexpr (std::is_base_of_v<IInspectable, Interface>)
      known = known || IsEqualIID(riid, IID_IInspectable);
    if (!known)
    {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  DWORD AddRef() override { return DWORD(++m_references); }
  DWORD Release() override
  {
    // Journaled before the count drops, so the final Release is journaled too; after delete only
    // the local count is read.
    model().record(m_window, m_interface, "Release");
    const int left = --m_references;
    if (left == 0)
      delete this;
    return DWORD(left);
  }

  HWND window() const { return m_window; }

protected:
  // Protected so that only Release deletes an object, which keeps the live count in step.
  virtual ~Object() { model().objectGone(); }

  // Journals the call and answers its scripted failure.
  HRESULT enter(const char* method, std::string argument = {}) const
  {
    return model().enter(m_window, m_interface, method, std::move(argument));
  }

  // A setter of the window's state: journals the call with its argument and, unless its failure
  // is scripted, stores the value.
  template <typename Field, typename Value>
  HRESULT putState(const char* method, std::string argument, Field MediaControlsState::*field, Value value)
  {
    // The scripted failure is checked first, so a failing setter leaves the window's state
    // unchanged.
    if (const HRESULT failure = enter(method, std::move(argument)); FAILED(failure))
      return failure;
    model().withControls(m_window, [&](MediaControlsState& state) { state.*field = std::move(value); });
    return S_OK;
  }

private:
  const char* m_interface;
  HWND m_window;
  // Atomic because objects are used both from program threads and from the thread pressButton
  // starts.
  std::atomic<int> m_references{1};
};

template <typename Interface>
class Inspectable : public Object<Interface>
{
public:
  Inspectable(const char* interfaceName, const char* className, HWND window)
    : Object<Interface>(interfaceName, window), m_className(className)
  {
  }

  HRESULT GetIids(ULONG* iidCount, IID** iids) override
  {
    // Reports an empty interface list.
    if (!iidCount || !iids)
      return E_POINTER;
    *iidCount = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT GetRuntimeClassName(HSTRING* className) override
  {
    return makeString(QString::fromUtf8(m_className), className);
  }
  HRESULT GetTrustLevel(TrustLevel* trustLevel) override
  {
    if (!trustLevel)
      return E_POINTER;
    *trustLevel = BaseTrust;
    return S_OK;
  }

private:
  const char* m_className;
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args)
{
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// Hands a new object out through an interface pointer.
template <typename I, typename T>
HRESULT handOut(ComPtr<T> object, I** out)
{
  *out = object.get();
  (*out)->AddRef();
  return S_OK;
}

// --- streams ---

struct StreamData
{
  std::vector<BYTE> bytes;
  UINT64 position = 0;
};

// Neither its size nor its position is journaled or open to scripted failure. Position and size
// are independent, so a Seek or put_Size can leave the position past the end.
class MemoryStream final : public Inspectable<IRandomAccessStream>
{
public:
  MemoryStream() : Inspectable("IRandomAccessStream", "Windows.Storage.Streams.InMemoryRandomAccessStream", nullptr) {}

  HRESULT get_Size(UINT64* value) override
  {
    if (!value)
      return E_POINTER;
    std::lock_guard lock(m_mutex);
    *value = m_data.bytes.size();
    return S_OK;
  }
  HRESULT put_Size(UINT64 value) override
  {
    std::lock_guard lock(m_mutex);
    m_data.bytes.resize(value);
    return S_OK;
  }
  HRESULT get_Position(UINT64* value) override
  {
    if (!value)
      return E_POINTER;
    std::lock_guard lock(m_mutex);
    *value = m_data.position;
    return S_OK;
  }
  HRESULT Seek(UINT64 position) override
  {
    std::lock_guard lock(m_mutex);
    m_data.position = position;
    return S_OK;
  }
  HRESULT get_CanRead(BOOLEAN* value) override { return answer(value, 1); }
  HRESULT get_CanWrite(BOOLEAN* value) override { return answer(value, 1); }

  // For the classic stream over it and for stream references.
  template <typename F>
  auto withData(F f)
  {
    // f runs under the stream's lock and must not call back into the stream, since std::mutex is
    // not recursive.
    std::lock_guard lock(m_mutex);
    return f(m_data);
  }

private:
  static HRESULT answer(BOOLEAN* value, BOOLEAN answer)
  {
    if (!value)
      return E_POINTER;
    *value = answer;
    return S_OK;
  }

  std::mutex m_mutex;  // a leaf: guards m_data
  StreamData m_data;
};

class ClassicStream final : public Object<IStream>
{
public:
  explicit ClassicStream(ComPtr<MemoryStream> stream) : Object("IStream", nullptr), m_stream(std::move(stream)) {}

  // Reads what is left from the shared position, and nothing when the position is past the end.
  // With 10 bytes, position 8 and size 4, two bytes are copied, position becomes 10 and the result
  // is S_FALSE. Unlike Write it is never journaled.
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override
  {
    if (!buffer)
      return E_POINTER;
    const ULONG count = m_stream->withData([&](StreamData& data) {
      const UINT64 available = data.position < data.bytes.size() ? data.bytes.size() - data.position : 0;
      const ULONG n = ULONG(std::min<UINT64>(size, available));
      std::copy_n(data.bytes.begin() + std::ptrdiff_t(data.position), n, static_cast<BYTE*>(buffer));
      data.position += n;
      return n;
    });
    if (read)
      *read = count;
    return count == size ? S_OK : S_FALSE;
  }
  // Journaled with the byte count before the buffer is checked. A write past the end grows the
  // vector, and resize fills any gap with zeros: with 3 bytes, position 5 and size 2, the data
  // grows to 7 bytes, bytes 3 and 4 are zero and the position becomes 7.
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
  {
    if (const HRESULT failure = enter("Write", std::to_string(size)); FAILED(failure))
      return failure;
    if (!buffer)
      return E_POINTER;
    m_stream->withData([&](StreamData& data) {
      const auto* bytes = static_cast<const BYTE*>(buffer);
      if (data.bytes.size() < data.position + size)
        data.bytes.resize(data.position + size);
      std::copy_n(bytes, size, data.bytes.begin() + std::ptrdiff_t(data.position));
      data.position += size;
    });
    if (written)
      *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
  {
    return m_stream->withData([&](StreamData& data) {
      // The base is 0, the position or the size, by origin.
      const INT64 base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? INT64(data.position)
                                                     : INT64(data.bytes.size());
      // A target before zero or an unknown origin is rejected with the position unchanged;
      // positions past the end are allowed. From position 4, a move of -6 with STREAM_SEEK_CUR
      // gives -2 and is refused.
      if (origin > STREAM_SEEK_END || base + move.QuadPart < 0)
        return E_INVALIDARG;
      data.position = UINT64(base + move.QuadPart);
      if (newPosition)
        newPosition->QuadPart = data.position;
      return S_OK;
    });
  }
  HRESULT SetSize(ULARGE_INTEGER newSize) override
  {
    // The position is left alone even when the new size is smaller.
    m_stream->withData([&](StreamData& data) { data.bytes.resize(newSize.QuadPart); });
    return S_OK;
  }
  // Nothing to flush: writes go straight into the shared bytes.
  HRESULT Commit(DWORD) override { return S_OK; }

private:
  ComPtr<MemoryStream> m_stream;
};

class StreamFactory final : public Inspectable<IActivationFactory>
{
public:
  StreamFactory() : Inspectable("IActivationFactory", "Windows.Storage.Streams.InMemoryRandomAccessStream", nullptr) {}
  HRESULT ActivateInstance(IInspectable** instance) override
  {
    if (!instance)
      return E_POINTER;
    // Not journaled; each activation makes a new, empty stream.
    return handOut<IInspectable>(make<MemoryStream>(), instance);
  }
};

// --- URIs ---

class Uri final : public Inspectable<IUriRuntimeClass>
{
public:
  explicit Uri(QUrl url) : Inspectable("IUriRuntimeClass", "Windows.Foundation.Uri", nullptr), m_url(std::move(url))
  {
    // The absolute form of a server address always has a path.
    if (m_url.path().isEmpty() && !m_url.host().isEmpty())
      m_url.setPath(QStringLiteral("/"));
  }

  HRESULT get_AbsoluteUri(HSTRING* value) override { return makeString(m_url.toString(QUrl::FullyEncoded), value); }
  // Both answer the normalized, fully encoded form; the text as given is not kept.
  HRESULT get_RawUri(HSTRING* value) override { return makeString(m_url.toString(QUrl::FullyEncoded), value); }
  HRESULT get_SchemeName(HSTRING* value) override { return makeString(m_url.scheme(), value); }
  HRESULT get_Host(HSTRING* value) override { return makeString(m_url.host(QUrl::FullyEncoded), value); }
  HRESULT get_Port(INT32* value) override
  {
    if (!value)
      return E_POINTER;
    const QString scheme = m_url.scheme();
    // QUrl::port returns the fallback when the URL names no port, so an explicit port wins, then
    // 80 for http, 443 for https, and -1 otherwise.
    const int fallback = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
    *value = m_url.port(fallback);
    return S_OK;
  }
  HRESULT get_Path(HSTRING* value) override { return makeString(m_url.path(QUrl::FullyEncoded), value); }
  HRESULT get_Query(HSTRING* value) override
  {
    // Includes the leading "?", so a URL ending in "?" with an empty query yields "?" and one with
    // no query yields an empty string; get_Fragment does the same with "#".
    return makeString(m_url.hasQuery() ? QLatin1Char('?') + m_url.query(QUrl::FullyEncoded) : QString(), value);
  }
  HRESULT get_Fragment(HSTRING* value) override
  {
    return makeString(m_url.hasFragment() ? QLatin1Char('#') + m_url.fragment(QUrl::FullyEncoded) : QString(), value);
  }

  const QUrl& url() const { return m_url; }

private:
  QUrl m_url;
};

// An absolute URI of the text, or an invalid one.
QUrl absoluteUrl(HSTRING text)
{
  const QUrl url(QString::fromStdU16String(textOf(text)), QUrl::StrictMode);
  return url.isValid() && !url.isRelative() ? url : QUrl();
}

class UriFactory final : public Inspectable<IUriRuntimeClassFactory>
{
public:
  UriFactory() : Inspectable("IUriRuntimeClassFactory", "Windows.Foundation.Uri", nullptr) {}

  HRESULT CreateUri(HSTRING uri, IUriRuntimeClass** instance) override
  {
    // Journaled with the text before the out pointer is checked.
    if (const HRESULT failure = enter("CreateUri", utf8Of(uri)); FAILED(failure))
      return failure;
    if (!instance)
      return E_POINTER;
    const QUrl url = absoluteUrl(uri);
    if (!url.isValid())
      return E_INVALIDARG;
    return handOut(make<Uri>(url), instance);
  }
  HRESULT CreateWithRelativeUri(HSTRING baseUri, HSTRING relativeUri, IUriRuntimeClass** instance) override
  {
    if (const HRESULT failure = enter("CreateWithRelativeUri", utf8Of(baseUri) + " " + utf8Of(relativeUri));
        FAILED(failure))
      return failure;
    if (!instance)
      return E_POINTER;
    const QUrl base = absoluteUrl(baseUri);
    const QUrl relative(QString::fromStdU16String(textOf(relativeUri)), QUrl::StrictMode);
    if (!base.isValid() || !relative.isValid())
      return E_INVALIDARG;
    return handOut(make<Uri>(base.resolved(relative)), instance);
  }
};

// --- stream references ---

class StreamReference final : public Inspectable<IRandomAccessStreamReference>
{
public:
  // Exactly one source is set: a URL here, or a stream in the overload below.
  explicit StreamReference(QUrl url)
    : Inspectable("IRandomAccessStreamReference", "Windows.Storage.Streams.RandomAccessStreamReference", nullptr),
      m_url(std::move(url))
  {
  }
  // Shares the stream rather than copying it, so later writes to it still reach the reference.
  explicit StreamReference(ComPtr<MemoryStream> stream)
    : Inspectable("IRandomAccessStreamReference", "Windows.Storage.Streams.RandomAccessStreamReference", nullptr),
      m_stream(std::move(stream))
  {
  }

  // The stream's bytes are copied under its lock, so writes after put_Thumbnail do not change the
  // recorded thumbnail.
  Thumbnail thumbnail() const
  {
    Thumbnail thumbnail;
    if (m_stream)
    {
      thumbnail.fromStream = true;
      thumbnail.bytes = m_stream->withData([](const StreamData& data) { return data.bytes; });
    }
    else
    {
      thumbnail.uri = m_url.toString(QUrl::FullyEncoded).toStdString();
    }
    return thumbnail;
  }

private:
  QUrl m_url;
  ComPtr<MemoryStream> m_stream;
};

class ReferenceStatics final : public Inspectable<IRandomAccessStreamReferenceStatics>
{
public:
  ReferenceStatics()
    : Inspectable("IRandomAccessStreamReferenceStatics", "Windows.Storage.Streams.RandomAccessStreamReference", nullptr)
  {
  }

  // Only Uri objects made here are accepted. A foreign or null URI is journaled with an empty
  // argument and then refused with E_INVALIDARG, after the out pointer is checked.
  HRESULT CreateFromUri(IUriRuntimeClass* uri, IRandomAccessStreamReference** reference) override
  {
    auto* ours = dynamic_cast<Uri*>(uri);
    if (const HRESULT failure =
          enter("CreateFromUri", ours ? ours->url().toString(QUrl::FullyEncoded).toStdString() : std::string());
        FAILED(failure))
      return failure;
    if (!reference)
      return E_POINTER;
    if (!ours)
      return E_INVALIDARG;
    return handOut(make<StreamReference>(ours->url()), reference);
  }
  HRESULT CreateFromStream(IRandomAccessStream* stream, IRandomAccessStreamReference** reference) override
  {
    if (const HRESULT failure = enter("CreateFromStream"); FAILED(failure))
      return failure;
    // Likewise only this file's MemoryStream is accepted.
    auto* ours = dynamic_cast<MemoryStream*>(stream);
    if (!reference)
      return E_POINTER;
    if (!ours)
      return E_INVALIDARG;
    return handOut(make<StreamReference>(ComPtr<MemoryStream>::share(ours)), reference);
  }
};

// --- the media transport controls ---

// The display properties: text setters of the window's state, journaled with the text.
template <typename Interface>
class DisplayProperties : public Inspectable<Interface>
{
protected:
  using Inspectable<Interface>::Inspectable;

  HRESULT put(const char* method, HSTRING value, std::string MediaControlsState::*field)
  {
    // The text is converted once and used both as the journal argument and as the stored UTF-8
    // value.
    const std::string text = utf8Of(value);
    return this->putState(method, text, field, text);
  }
};

class MusicProperties final : public DisplayProperties<IMusicDisplayProperties>
{
public:
  explicit MusicProperties(HWND window)
    : DisplayProperties("IMusicDisplayProperties", "Windows.Media.MusicDisplayProperties", window)
  {
  }
  HRESULT put_Title(HSTRING value) override { return put("put_Title", value, &MediaControlsState::musicTitle); }
  HRESULT put_AlbumArtist(HSTRING value) override
  {
    return put("put_AlbumArtist", value, &MediaControlsState::musicAlbumArtist);
  }
  HRESULT put_Artist(HSTRING value) override { return put("put_Artist", value, &MediaControlsState::musicArtist); }
};

class VideoProperties final : public DisplayProperties<IVideoDisplayProperties>
{
public:
  explicit VideoProperties(HWND window)
    : DisplayProperties("IVideoDisplayProperties", "Windows.Media.VideoDisplayProperties", window)
  {
  }
  HRESULT put_Title(HSTRING value) override { return put("put_Title", value, &MediaControlsState::videoTitle); }
  HRESULT put_Subtitle(HSTRING value) override
  {
    return put("put_Subtitle", value, &MediaControlsState::videoSubtitle);
  }
};

class DisplayUpdater final : public Inspectable<ISystemMediaTransportControlsDisplayUpdater>
{
public:
  explicit DisplayUpdater(HWND window)
    : Inspectable("ISystemMediaTransportControlsDisplayUpdater",
                  "Windows.Media.SystemMediaTransportControlsDisplayUpdater", window)
  {
  }

  HRESULT get_Type(MediaPlaybackType* value) override
  {
    // Reads are neither journaled nor failable.
    if (!value)
      return E_POINTER;
    *value = model().withControls(window(), [](MediaControlsState& state) { return state.type; });
    return S_OK;
  }
  HRESULT put_Type(MediaPlaybackType value) override
  {
    return putState("put_Type", std::to_string(int(value)), &MediaControlsState::type, value);
  }
  HRESULT put_Thumbnail(IRandomAccessStreamReference* value) override
  {
    // The snapshot is taken before enter so the journal carries its URI; stream-based and null
    // references journal an empty argument. A null value stores no thumbnail, which clears it,
    // while a foreign reference is refused with the state unchanged.
    auto* reference = dynamic_cast<StreamReference*>(value);
    std::optional<Thumbnail> thumbnail;
    if (reference)
      thumbnail = reference->thumbnail();
    if (const HRESULT failure = enter("put_Thumbnail", thumbnail ? thumbnail->uri : std::string()); FAILED(failure))
      return failure;
    if (value && !reference)
      return E_INVALIDARG;
    model().withControls(window(), [&](MediaControlsState& state) { state.thumbnail = thumbnail; });
    return S_OK;
  }
  HRESULT get_MusicProperties(IMusicDisplayProperties** value) override
  {
    if (const HRESULT failure = enter("get_MusicProperties"); FAILED(failure))
      return failure;
    if (!value)
      return E_POINTER;
    // A new object each call; its writes land in the window's state.
    return handOut(make<MusicProperties>(window()), value);
  }
  HRESULT get_VideoProperties(IVideoDisplayProperties** value) override
  {
    if (const HRESULT failure = enter("get_VideoProperties"); FAILED(failure))
      return failure;
    if (!value)
      return E_POINTER;
    return handOut(make<VideoProperties>(window()), value);
  }
  HRESULT ClearAll() override
  {
    if (const HRESULT failure = enter("ClearAll"); FAILED(failure))
      return failure;
    // Clears only the display fields; enabled flags, playback status, the update count and
    // handlers stay.
    model().withControls(window(), [](MediaControlsState& state) {
      state.type = MediaPlaybackType_Unknown;
      state.musicTitle.clear();
      state.musicArtist.clear();
      state.musicAlbumArtist.clear();
      state.videoTitle.clear();
      state.videoSubtitle.clear();
      state.thumbnail.reset();
    });
    return S_OK;
  }
  // Only counted, so a test can tell how often the program pushed its display.
  HRESULT Update() override
  {
    if (const HRESULT failure = enter("Update"); FAILED(failure))
      return failure;
    model().withControls(window(), [](MediaControlsState& state) { ++state.updates; });
    return S_OK;
  }
};

class ButtonPressedArgs final : public Inspectable<ISystemMediaTransportControlsButtonPressedEventArgs>
{
public:
  ButtonPressedArgs(HWND window, SystemMediaTransportControlsButton button)
    : Inspectable("ISystemMediaTransportControlsButtonPressedEventArgs",
                  "Windows.Media.SystemMediaTransportControlsButtonPressedEventArgs", window),
      m_button(button)
  {
  }
  HRESULT get_Button(SystemMediaTransportControlsButton* value) override
  {
    // Journaled under the window the arguments were made for.
    if (const HRESULT failure = enter("get_Button"); FAILED(failure))
      return failure;
    if (!value)
      return E_POINTER;
    *value = m_button;
    return S_OK;
  }

private:
  SystemMediaTransportControlsButton m_button;
};

class Controls final : public Inspectable<ISystemMediaTransportControls>
{
public:
  explicit Controls(HWND window)
    : Inspectable("ISystemMediaTransportControls", "Windows.Media.SystemMediaTransportControls", window)
  {
  }

  HRESULT get_PlaybackStatus(MediaPlaybackStatus* value) override
  {
    if (!value)
      return E_POINTER;
    *value = model().withControls(window(), [](MediaControlsState& state) { return state.status; });
    return S_OK;
  }
  HRESULT put_PlaybackStatus(MediaPlaybackStatus value) override
  {
    return putState("put_PlaybackStatus", std::to_string(int(value)), &MediaControlsState::status, value);
  }
  HRESULT get_DisplayUpdater(ISystemMediaTransportControlsDisplayUpdater** value) override
  {
    if (const HRESULT failure = enter("get_DisplayUpdater"); FAILED(failure))
      return failure;
    if (!value)
      return E_POINTER;
    return handOut(make<DisplayUpdater>(window()), value);
  }
  HRESULT put_IsEnabled(BOOLEAN value) override { return put("put_IsEnabled", value, &MediaControlsState::enabled); }
  HRESULT put_IsPlayEnabled(BOOLEAN value) override
  {
    return put("put_IsPlayEnabled", value, &MediaControlsState::playEnabled);
  }
  HRESULT put_IsStopEnabled(BOOLEAN value) override
  {
    return put("put_IsStopEnabled", value, &MediaControlsState::stopEnabled);
  }
  HRESULT put_IsPauseEnabled(BOOLEAN value) override
  {
    return put("put_IsPauseEnabled", value, &MediaControlsState::pauseEnabled);
  }
  HRESULT put_IsRecordEnabled(BOOLEAN value) override
  {
    return put("put_IsRecordEnabled", value, &MediaControlsState::recordEnabled);
  }
  HRESULT put_IsFastForwardEnabled(BOOLEAN value) override
  {
    return put("put_IsFastForwardEnabled", value, &MediaControlsState::fastForwardEnabled);
  }
  HRESULT put_IsRewindEnabled(BOOLEAN value) override
  {
    return put("put_IsRewindEnabled", value, &MediaControlsState::rewindEnabled);
  }
  HRESULT put_IsPreviousEnabled(BOOLEAN value) override
  {
    return put("put_IsPreviousEnabled", value, &MediaControlsState::previousEnabled);
  }
  HRESULT put_IsNextEnabled(BOOLEAN value) override
  {
    return put("put_IsNextEnabled", value, &MediaControlsState::nextEnabled);
  }
  HRESULT add_ButtonPressed(IButtonPressedEventHandler* handler, EventRegistrationToken* token) override
  {
    if (const HRESULT failure = enter("add_ButtonPressed"); FAILED(failure))
      return failure;
    if (!handler || !token)
      return E_POINTER;
    // The model takes its own reference to the handler; tokens start at 1.
    token->value = model().addHandler(window(), handler);
    return S_OK;
  }
  HRESULT remove_ButtonPressed(EventRegistrationToken token) override
  {
    if (const HRESULT failure = enter("remove_ButtonPressed", std::to_string(token.value)); FAILED(failure))
      return failure;
    // An unknown token still succeeds. The handler comes back from the model and is released only
    // after the model's lock is dropped.
    if (IButtonPressedEventHandler* handler = model().removeHandler(window(), token.value))
      handler->Release();
    return S_OK;
  }

private:
  // A value of 2 is journaled as "1" and stored as true.
  HRESULT put(const char* method, BOOLEAN value, bool MediaControlsState::*field)
  {
    return putState(method, flag(value), field, value != 0);
  }
};

class ControlsInterop final : public Inspectable<ISystemMediaTransportControlsInterop>
{
public:
  ControlsInterop()
    : Inspectable("ISystemMediaTransportControlsInterop", "Windows.Media.SystemMediaTransportControls", nullptr)
  {
  }

  // Journaled even for a null window, and the out pointer is cleared before the window is checked.
  // QueryInterface adds the caller's reference; the local one is released, and journaled, on
  // return, so an unsupported riid leaves no object alive.
  HRESULT GetForWindow(HWND appWindow, REFIID riid, void** mediaTransportControl) override
  {
    // Journaled as a call of the window it asks for.
    if (const HRESULT failure = model().enter(appWindow, "ISystemMediaTransportControlsInterop", "GetForWindow");
        FAILED(failure))
      return failure;
    if (!mediaTransportControl)
      return E_POINTER;
    *mediaTransportControl = nullptr;
    if (!appWindow)
      return E_INVALIDARG;
    const ComPtr<ISystemMediaTransportControls> controls = make<Controls>(appWindow);
    return controls->QueryInterface(riid, mediaTransportControl);
  }
};

}  // namespace

// A new factory each call; an unknown name yields null.
ComPtr<IInspectable> factoryFor(const std::string& className)
{
  if (className == "Windows.Media.SystemMediaTransportControls")
    return ComPtr<IInspectable>::adopt(new ControlsInterop);
  if (className == "Windows.Storage.Streams.InMemoryRandomAccessStream")
    return ComPtr<IInspectable>::adopt(new StreamFactory);
  if (className == "Windows.Storage.Streams.RandomAccessStreamReference")
    return ComPtr<IInspectable>::adopt(new ReferenceStatics);
  if (className == "Windows.Foundation.Uri")
    return ComPtr<IInspectable>::adopt(new UriFactory);
  return nullptr;
}

ComPtr<ISystemMediaTransportControls> controlsFor(HWND window)
{
  // Used as the sender of a button press, made fresh on the pressing thread.
  return ComPtr<ISystemMediaTransportControls>::adopt(new Controls(window));
}

ComPtr<ISystemMediaTransportControlsButtonPressedEventArgs> buttonPressedArgs(HWND window,
                                                                              SystemMediaTransportControlsButton button)
{
  return ComPtr<ISystemMediaTransportControlsButtonPressedEventArgs>::adopt(new ButtonPressedArgs(window, button));
}

// Works only over a MemoryStream made here. The classic view shares the bytes and the position, so
// a Write or Seek through one moves the other.
HRESULT streamOver(IUnknown* randomAccessStream, REFIID riid, void** stream)
{
  if (!stream)
    return E_POINTER;
  *stream = nullptr;
  if (!randomAccessStream)
    return E_INVALIDARG;
  ComPtr<IRandomAccessStream> runtimeStream;
  if (const HRESULT result = randomAccessStream->QueryInterface(IID_PPV_ARGS(runtimeStream.put())); FAILED(result))
    return result;
  auto* ours = dynamic_cast<MemoryStream*>(runtimeStream.get());
  if (!ours)
    return E_INVALIDARG;
  const ComPtr<IStream> classic = make<ClassicStream>(ComPtr<MemoryStream>::share(ours));
  return classic->QueryInterface(riid, stream);
}

}  // namespace win32::runtime
