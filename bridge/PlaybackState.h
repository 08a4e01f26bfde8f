#pragma once
// The player's state as the page sees it; the int values are what the page receives.

enum class PlaybackState : int
{
  Stopped = 0,
  Playing = 1,
  Paused = 2,
};
