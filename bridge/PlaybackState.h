#pragma once
// The player's state as the page sees it; the int values are what the page receives. Its
// meta-type crosses threads in queued signals.

#include <QMetaType>

enum class PlaybackState : int
{
  Stopped = 0,
  Playing = 1,
  Paused = 2,
};

Q_DECLARE_METATYPE(PlaybackState)
