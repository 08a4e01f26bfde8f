#pragma once
// The system media transport controls as an input source: the media keys of keyboards, headsets
// and remotes and the system's media overlay. Each transport button press is reported as source
// "WindowsMediaKeys", a key code such as "KEY_PLAY" and KeyPressed (never KeyUp). The other way,
// the source keeps the system's now-playing display current: the playback status and the buttons
// offered follow the player's state, and each queued item sets the media type, its titles and a
// thumbnail (the item's artwork, else the program's icon).
//
// The controls are set up once, when the host reports that the windows exist; a step that fails
// ends the set-up there, and the source then shows and reports nothing but stays listed.
//
// Threads: GUI thread: construction, initInput, setupControls, onPlaybackStateChanged, onQueued,
// artworkReference and the destructor. onButtonPressed runs on a platform thread: it only reads
// the event arguments and emits receivedInput, which the manager's connection queues to the GUI
// thread. The button handler's mutex (see the .cpp) is held while a press is reported and while
// the destructor cuts the handler off; under it only the log and Qt's event posting.

#include "input/Input.h"

#include "bridge/PlaybackState.h"
#include "platform/win32/RuntimeHandles.h"

#include <QPointer>
#include <QVariantMap>

class MediaKeysHost;

class WindowsMediaKeysInput : public Input
{
public:
  // host: borrowed; it outlives the source (none: the source never sets up).
  explicit WindowsMediaKeysInput(MediaKeysHost* host);
  ~WindowsMediaKeysInput() override;

  // Waits for the host's running report; always true.
  bool initInput() override;
  QString inputName() override { return QStringLiteral("WindowsMediaKeys"); }

  void setupControls();
  // The ButtonPressed handler (platform thread).
  HRESULT onButtonPressed(ISystemMediaTransportControlsButtonPressedEventArgs* args);
  void onPlaybackStateChanged(PlaybackState state);
  void onQueued(const QVariantMap& media);
  // The artwork as a reference the platform fetches itself; null when none can be made.
  win32::ComPtr<IRandomAccessStreamReference> artworkReference(const QString& mediaUrl, const QString& artworkPath);

private:
  class ButtonHandler;

  // Steps 1 to 10 of the set-up; false when one failed (it has logged why).
  bool setupSteps();
  void writeDefaultArtwork();
  void putThumbnail(const QVariantMap& media);

  QPointer<MediaKeysHost> m_host;
  win32::ComPtr<ISystemMediaTransportControls> m_controls;
  win32::ComPtr<ISystemMediaTransportControlsDisplayUpdater> m_displayUpdater;
  win32::ComPtr<IRandomAccessStream> m_imageStream;
  win32::ComPtr<ButtonHandler> m_handler;
  EventRegistrationToken m_buttonPressedToken{0};
};
