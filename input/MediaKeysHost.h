#pragma once
// What the media-keys source needs from the program around it, which app/ adapts and hands to the
// input manager: the moment the windows exist, the native main window the system controls belong
// to, and the player's state and queued items.
//
// Threads: mainWindowHandle and running on the GUI thread; playbackStateChanged and queued may be
// emitted on the player's thread (the source's connections queue them to the GUI thread).

#include "bridge/PlaybackState.h"
#include "platform/win32/Win32Types.h"

#include <QObject>
#include <QVariantMap>

class MediaKeysHost : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  // The main window; null while it does not exist or where the host has no native one.
  virtual HWND mainWindowHandle() const = 0;

Q_SIGNALS:
  // The windows exist and the event loop is about to start.
  void running();
  void playbackStateChanged(PlaybackState state);
  // The media map of each queued item, as the player emits it.
  void queued(QVariantMap media);
};
