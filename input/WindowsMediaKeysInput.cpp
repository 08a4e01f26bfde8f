/*
 * Connects the program to the Windows system media transport controls of the host's main window.
 * initInput only waits for the host's running signal; setupControls then obtains the controls,
 * their display updater and an in-memory stream that holds the program's icon, registers a
 * ButtonHandler and connects the host's playback and queue signals. Presses travel from the
 * platform thread through ButtonHandler::Invoke into onButtonPressed and out as receivedInput.
 * onPlaybackStateChanged and onQueued write the status, the offered buttons, the titles and the
 * thumbnail back to the display. The destructor first stops deliveries, then releases the handles.
 */
#include "input/WindowsMediaKeysInput.h"

#include "input/MediaKeysHost.h"

#include "core/Log.h"
#include "platform/win32/Win32.h"

#include <fmt/format.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <mutex>

using win32::ComPtr;
using win32::HString;

namespace
{
// Pushed as the log context by setupControls, onButtonPressed and onQueued.
constexpr const char* kLogContext = "WindowsMediaKeysInput";
// Name of the icon group resource that writeDefaultArtwork looks up.
constexpr const char* kDefaultArtwork = "IDI_ICON1";
// Edge in pixels passed to LookupIconIdFromDirectoryEx, which picks the group's image that fits
// this size best.
constexpr int kDefaultArtworkSize = 128;

// The key code of each transport button that is reported; null for the others.
const char* keycodeOf(SystemMediaTransportControlsButton button)
{
  // clang-format off
  switch (button)
  {
    case SystemMediaTransportControlsButton_Play: return "KEY_PLAY";
    case SystemMediaTransportControlsButton_Pause: return "KEY_PAUSE";
    case SystemMediaTransportControlsButton_Stop: return "KEY_STOP";
    case SystemMediaTransportControlsButton_FastForward: return "KEY_SEEKFWD";
    case SystemMediaTransportControlsButton_Rewind: return "KEY_SEEKBCK";
    case SystemMediaTransportControlsButton_Next: return "KEY_NEXT";
    case SystemMediaTransportControlsButton_Previous: return "KEY_PREV";
    default: return nullptr;  // Record, the channels and whatever comes later
  }
  // clang-format on
}

// One row of the state table: the status, whether the display is cleared, and the enabled
// flags in the order they are set.
struct StateRow
{
  PlaybackState state;
  MediaPlaybackStatus status;
  bool clearDisplay;
  bool play, pause, stop, fastForward, rewind;
};
// clang-format off
constexpr StateRow kStateRows[] = {
  // state                    status                         clear  play   pause  stop   ff     rewind
  {PlaybackState::Stopped, MediaPlaybackStatus_Closed,  true,  true,  false, false, false, false},
  {PlaybackState::Playing, MediaPlaybackStatus_Playing, false, false, true,  true,  true,  true},
  {PlaybackState::Paused,  MediaPlaybackStatus_Paused,  false, true,  false, true,  true,  true},
};
// clang-format on

HString runtimeString(const QString& text)
{
  HString string;
  // The UTF-16 code units are passed with their count from text.size(), so a surrogate pair counts
  // as two units.
  string.set(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
  return string;
}

HString runtimeString(const char16_t* text)
{
  // With no size given, QString::fromUtf16 reads up to the terminating zero, so the text must be
  // null-terminated.
  return runtimeString(QString::fromUtf16(text));
}

QString textOf(const HString& string)
{
  const std::u16string_view view = string.view();
  return QString::fromUtf16(view.data(), int(view.size()));
}

// The value at the path of keys, each level looked up in the map of the level above; a missing
// key at any level gives an empty text.
QString fieldOf(const QVariantMap& media, std::initializer_list<const char*> path)
{
  // A non-map level turns into an empty map, so a missing key at any level yields an invalid
  // variant and an empty text. A numeric leaf comes back as its digits: parentIndex 2 gives "2".
  QVariant value = media;
  for (const char* key : path)
    value = value.toMap().value(QString::fromLatin1(key));
  return value.toString();
}

template <typename Factory>
ComPtr<Factory> activationFactory(const char16_t* className)
{
  ComPtr<Factory> factory;
  const HString name = runtimeString(className);
  // On any failure the pointer is reset, so callers only need to test it for null.
  if (!name.get() || FAILED(RoGetActivationFactory(name.get(), IID_PPV_ARGS(factory.put()))))
    factory.reset();
  return factory;
}

// The text of a URI's part, empty when it cannot be read.
template <typename Getter>
QString uriPart(const ComPtr<IUriRuntimeClass>& uri, Getter getter)
{
  HString value;
  // getter is a pointer to a member of IUriRuntimeClass, so one helper reads any string part. A
  // missing URI, a failed read and an empty part all return an empty text.
  if (!uri || FAILED(((*uri.get()).*getter)(value.put())))
    return QString();
  return textOf(value);
}

// Whether the two URIs name the same scheme, host and port.
bool sameOrigin(const ComPtr<IUriRuntimeClass>& a, const ComPtr<IUriRuntimeClass>& b)
{
  INT32 portA = 0;
  INT32 portB = 0;
  if (!a || !b || FAILED(a->get_Port(&portA)) || FAILED(b->get_Port(&portB)) || portA != portB)
    return false;
  const QString schemeA = uriPart(a, &IUriRuntimeClass::get_SchemeName);
  const QString hostA = uriPart(a, &IUriRuntimeClass::get_Host);
  return !schemeA.isEmpty() && !hostA.isEmpty() &&
         schemeA.compare(uriPart(b, &IUriRuntimeClass::get_SchemeName), Qt::CaseInsensitive) == 0 &&
         hostA.compare(uriPart(b, &IUriRuntimeClass::get_Host), Qt::CaseInsensitive) == 0;
}
}  // namespace

// The ButtonPressed handler. The platform holds a reference until the handler is removed and may
// be delivering a press on its thread meanwhile, so the way back to the source goes through a
// pointer that the destructor clears under m_mutex: a press that has started finishes first, a
// later one finds no source.
class WindowsMediaKeysInput::ButtonHandler final : public IButtonPressedEventHandler
{
public:
  // Starts with one reference, which setupSteps adopts into m_handler without adding another.
  explicit ButtonHandler(WindowsMediaKeysInput* source) : m_source(source) {}

  HRESULT QueryInterface(REFIID riid, void** object) override
  {
    if (!object)
      return E_POINTER;
    // Only IUnknown and the handler interface are answered. Each successful query adds a reference
    // that the caller must release.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IButtonPressedEventHandler))
    {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IButtonPressedEventHandler*>(this);
    AddRef();
    return S_OK;
  }
  // The count is atomic because the platform thread and the GUI thread may add and drop references
  // at the same time.
  DWORD AddRef() override { return DWORD(++m_references); }
  DWORD Release() override
  {
    const int left = --m_references;
    // The destructor is private, so reaching zero here is the only way the object is deleted.
    if (left == 0)
      delete this;
    return DWORD(left);
  }

  HRESULT Invoke(ISystemMediaTransportControls*, ISystemMediaTransportControlsButtonPressedEventArgs* args) override
  {
    // The lock is held for the whole report, so detach waits for a press that has already started.
    // Once the handler is detached, presses are acknowledged with S_OK and dropped.
    std::lock_guard lock(m_mutex);
    return m_source ? m_source->onButtonPressed(args) : S_OK;
  }

  void detach()
  {
    std::lock_guard lock(m_mutex);
    m_source = nullptr;
  }

private:
  ~ButtonHandler() = default;

  std::atomic<int> m_references{1};
  std::mutex m_mutex;  // guards m_source
  WindowsMediaKeysInput* m_source;
};

WindowsMediaKeysInput::WindowsMediaKeysInput(MediaKeysHost* host) : m_host(host)
{
  // Registered under its name so that PlaybackState can travel through queued signal connections.
  qRegisterMetaType<PlaybackState>("PlaybackState");
}

WindowsMediaKeysInput::~WindowsMediaKeysInput()
{
  // A token value of 0 means the registration never took place; setupSteps zeroes the token when
  // add_ButtonPressed fails.
  if (m_controls && m_buttonPressedToken.value != 0)
    m_controls->remove_ButtonPressed(m_buttonPressedToken);
  // Runs after the removal so that no new press begins. It then waits for a press in progress to
  // finish.
  if (m_handler)
    m_handler->detach();
  m_imageStream.reset();
  m_displayUpdater.reset();
  m_controls.reset();
  // Dropped last. The platform may still hold its own reference, and the handler lives until that
  // reference is released too.
  m_handler.reset();
}

bool WindowsMediaKeysInput::initInput()
{
  // Without a host nothing ever connects, so the controls are never set up even though this
  // returns true.
  if (m_host)
    connect(m_host.data(), &MediaKeysHost::running, this, &WindowsMediaKeysInput::setupControls);
  return true;
}

void WindowsMediaKeysInput::setupControls()
{
  bool done = false;
  {
    ScopedLogContext context(kLogContext);
    done = setupSteps();
  }
  if (done)
    return;
  // The manager took the source as started; this is where it turns out that it is not.
  logInitFailed(inputName());
}

bool WindowsMediaKeysInput::setupSteps()
{
  // Handles obtained before a failing step are kept. The host's playback and queue signals are
  // connected only after every step has passed.
  const auto interop =
    activationFactory<ISystemMediaTransportControlsInterop>(RuntimeClass_Windows_Media_SystemMediaTransportControls);
  if (!interop)
  {
    logDebug("Failed to get activation factory");
    return false;
  }

  // m_host is a QPointer, so a host destroyed since construction reads as null here.
  const HWND window = m_host ? m_host->mainWindowHandle() : nullptr;
  if (FAILED(interop->GetForWindow(window, IID_PPV_ARGS(m_controls.put()))))
  {
    logDebug("Failed to get controls for main windows");
    return false;
  }

  if (FAILED(m_controls->get_DisplayUpdater(m_displayUpdater.put())))
  {
    logDebug("Failed to get display updater");
    return false;
  }

  ComPtr<IInspectable> stream;
  const HString streamClass = runtimeString(RuntimeClass_Windows_Storage_Streams_InMemoryRandomAccessStream);
  // The stream's IRandomAccessStream interface is queried into m_imageStream, which
  // writeDefaultArtwork fills and putThumbnail reads.
  if (!streamClass.get() || FAILED(RoActivateInstance(streamClass.get(), stream.put())) ||
      FAILED(stream.as(m_imageStream)))
  {
    logDebug("Failed to create image stream");
    return false;
  }

  if (FAILED(m_controls->put_IsEnabled(TRUE)))
  {
    logDebug("Failed to set enabled");
    return false;
  }
  // Together with the Closed status below, this matches the Stopped row of kStateRows: only Play
  // is offered. The result of this call is not checked.
  m_controls->put_IsPlayEnabled(TRUE);
  if (FAILED(m_controls->put_PlaybackStatus(MediaPlaybackStatus_Closed)))
  {
    logDebug("Failed to set playback status");
    return false;
  }

  m_handler = ComPtr<ButtonHandler>::adopt(new ButtonHandler(this));
  if (FAILED(m_controls->add_ButtonPressed(m_handler.get(), &m_buttonPressedToken)))
  {
    // Zeroed so that the destructor does not try to remove a registration that never happened.
    m_buttonPressedToken.value = 0;
    logDebug("Failed to register button press");
    return false;
  }

  // Any failure in here is silent; the stream is then left without the icon.
  writeDefaultArtwork();

  connect(m_host.data(), &MediaKeysHost::playbackStateChanged, this, &WindowsMediaKeysInput::onPlaybackStateChanged);
  connect(m_host.data(), &MediaKeysHost::queued, this, &WindowsMediaKeysInput::onQueued);
  return true;
}

void WindowsMediaKeysInput::writeDefaultArtwork()
{
  const HRSRC group = FindResourceA(nullptr, kDefaultArtwork, RT_GROUP_ICON);
  // The lookup has two levels: first the group directory for kDefaultArtwork, then the RT_ICON
  // image whose id the directory yields for 128 by 128. TRUE asks for an icon rather than a
  // cursor.
  auto* directory = group ? static_cast<PBYTE>(LockResource(LoadResource(nullptr, group))) : nullptr;
  if (!directory)
    return;
  const int id =
    LookupIconIdFromDirectoryEx(directory, TRUE, kDefaultArtworkSize, kDefaultArtworkSize, LR_DEFAULTCOLOR);
  const HRSRC icon = id ? FindResourceA(nullptr, MAKEINTRESOURCEA(WORD(id)), RT_ICON) : nullptr;
  const void* bytes = icon ? LockResource(LoadResource(nullptr, icon)) : nullptr;
  if (!bytes)
    return;
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOverRandomAccessStream(m_imageStream.get(), IID_PPV_ARGS(stream.put()))))
    return;
  ULONG written = 0;
  // SizeofResource gives the byte count of that single image.
  stream->Write(bytes, SizeofResource(nullptr, icon), &written);
}

HRESULT WindowsMediaKeysInput::onButtonPressed(ISystemMediaTransportControlsButtonPressedEventArgs* args)
{
  ScopedLogContext context(kLogContext);
  SystemMediaTransportControlsButton button{};
  // Runs on the platform thread, under the handler's mutex. Missing arguments count as E_POINTER,
  // and any read failure is returned to the platform.
  const HRESULT result = args ? args->get_Button(&button) : E_POINTER;
  if (FAILED(result))
  {
    logDebug("Failed to get media button from event");
    return result;
  }
  // Buttons that keycodeOf maps to null are acknowledged with S_OK but not reported.
  if (const char* keycode = keycodeOf(button))
    Q_EMIT receivedInput(inputName(), QString::fromLatin1(keycode), KeyPressed);
  return S_OK;
}

void WindowsMediaKeysInput::onPlaybackStateChanged(PlaybackState state)
{
  if (!m_controls || !m_displayUpdater)
    return;
  // A state that has no row changes nothing. For Paused the status becomes Paused, Play is
  // offered, Pause is withdrawn, Stop, fast forward and rewind stay on, and the display is kept.
  // For Stopped the status becomes Closed and the display is cleared. The results of these calls
  // are ignored.
  for (const StateRow& row : kStateRows)
  {
    if (row.state != state)
      continue;
    m_controls->put_PlaybackStatus(row.status);
    if (row.clearDisplay)
      m_displayUpdater->ClearAll();
    m_controls->put_IsEnabled(TRUE);
    m_controls->put_IsPlayEnabled(row.play);
    m_controls->put_IsPauseEnabled(row.pause);
    m_controls->put_IsStopEnabled(row.stop);
    m_controls->put_IsFastForwardEnabled(row.fastForward);
    m_controls->put_IsRewindEnabled(row.rewind);
    return;
  }
}

void WindowsMediaKeysInput::onQueued(const QVariantMap& media)
{
  ScopedLogContext context(kLogContext);
  if (!m_displayUpdater)
    return;

  const QString type = fieldOf(media, {"type"});
  const QString title = fieldOf(media, {"decision", "metadataItem", "title"});
  const QString grandparentTitle = fieldOf(media, {"decision", "metadataItem", "grandparentTitle"});

  if (type == QLatin1String("audio"))
  {
    m_displayUpdater->put_Type(MediaPlaybackType_Music);
    ComPtr<IMusicDisplayProperties> music;
    if (FAILED(m_displayUpdater->get_MusicProperties(music.put())))
    {
      logDebug("Failed to get music properties");
      // Returning here means neither the thumbnail nor Update is reached.
      return;
    }
    music->put_Title(runtimeString(title).get());
    music->put_Artist(runtimeString(grandparentTitle).get());
  }
  else if (type == QLatin1String("video"))
  {
    m_displayUpdater->put_Type(MediaPlaybackType_Video);
    ComPtr<IVideoDisplayProperties> video;
    if (FAILED(m_displayUpdater->get_VideoProperties(video.put())))
    {
      logDebug("Failed to get video properties");
      return;
    }
    video->put_Title(runtimeString(title).get());
    // The show, and the season and episode when both are known.
    const QString season = fieldOf(media, {"decision", "metadataItem", "parentIndex"});
    const QString episode = fieldOf(media, {"decision", "metadataItem", "index"});
    QString subtitle = grandparentTitle;
    // With grandparentTitle "Show", parentIndex 2 and index 5 the subtitle is "Show S2E5". If the
    // season or episode is missing it is just "Show".
    if (!grandparentTitle.isEmpty() && !season.isEmpty() && !episode.isEmpty())
      subtitle = QString::fromStdString(
        fmt::format("{} S{}E{}", grandparentTitle.toStdString(), season.toStdString(), episode.toStdString()));
    video->put_Subtitle(runtimeString(subtitle).get());
  }
  else
  {
    // Only the type is set here; the thumbnail and Update still follow.
    m_displayUpdater->put_Type(MediaPlaybackType_Unknown);
  }

  putThumbnail(media);
  m_displayUpdater->Update();
}

void WindowsMediaKeysInput::putThumbnail(const QVariantMap& media)
{
  const QString artworkPath = fieldOf(media, {"decision", "metadataItem", "art"});
  if (!artworkPath.isEmpty())
  {
    // Used only when the item names artwork and a reference can be built; otherwise the icon
    // stream is used.
    if (const auto reference = artworkReference(fieldOf(media, {"url"}), artworkPath))
    {
      m_displayUpdater->put_Thumbnail(reference.get());
      return;
    }
  }
  // The default artwork: the program's icon.
  const auto statics = activationFactory<IRandomAccessStreamReferenceStatics>(
    RuntimeClass_Windows_Storage_Streams_RandomAccessStreamReference);
  ComPtr<IRandomAccessStreamReference> reference;
  // If the factory or CreateFromStream fails, the thumbnail is left as it was.
  if (statics && SUCCEEDED(statics->CreateFromStream(m_imageStream.get(), reference.put())))
    m_displayUpdater->put_Thumbnail(reference.get());
}

ComPtr<IRandomAccessStreamReference> WindowsMediaKeysInput::artworkReference(const QString& mediaUrl,
                                                                             const QString& artworkPath)
{
  const auto statics = activationFactory<IRandomAccessStreamReferenceStatics>(
    RuntimeClass_Windows_Storage_Streams_RandomAccessStreamReference);
  const auto uris = activationFactory<IUriRuntimeClassFactory>(RuntimeClass_Windows_Foundation_Uri);
  if (!statics || !uris)
    return nullptr;

  // A text that cannot be made a runtime string must not read as an empty one.
  const HString media = runtimeString(mediaUrl);
  const HString artwork = runtimeString(artworkPath);
  if (!media.get() || !artwork.get())
    return nullptr;
  ComPtr<IUriRuntimeClass> mediaUri;
  if (FAILED(uris->CreateUri(media.get(), mediaUri.put())))
    mediaUri.reset();
  // A media URL that does not parse yields an empty query, so no query is passed on.
  const QString mediaQuery = uriPart(mediaUri, &IUriRuntimeClass::get_Query);

  ComPtr<IUriRuntimeClass> artworkUri;
  if (FAILED(uris->CreateWithRelativeUri(media.get(), artwork.get(), artworkUri.put())))
    artworkUri.reset();
  QString address = uriPart(artworkUri, &IUriRuntimeClass::get_AbsoluteUri);

  // The media URL's query (its access token among others) goes only to the server the media
  // comes from; artwork elsewhere is fetched without it.
  if (mediaQuery.size() > 1 && sameOrigin(mediaUri, artworkUri))
  {
    const QString ownQuery = uriPart(artworkUri, &IUriRuntimeClass::get_Query);
    // Taking the example above, an artwork with no query gets "?X-Token=t" appended. One with
    // "?w=100" becomes "...?w=100&X-Token=t", since mid(1) drops the "?". One whose query is a
    // bare "?" gets "X-Token=t" appended with no "&".
    if (ownQuery.isEmpty())
      address += mediaQuery;
    else
      address += (ownQuery.size() > 1 ? QStringLiteral("&") : QString()) + mediaQuery.mid(1);
  }

  ComPtr<IUriRuntimeClass> uri;
  ComPtr<IRandomAccessStreamReference> reference;
  // If either step fails the result is null, and putThumbnail falls back to the icon.
  if (FAILED(uris->CreateUri(runtimeString(address).get(), uri.put())) ||
      FAILED(statics->CreateFromUri(uri.get(), reference.put())))
    return nullptr;
  return reference;
}
