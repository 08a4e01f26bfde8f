#pragma once
// What the event filter asks of the player: whether it takes an event (a key bound in the player
// while a video is shown full size). The application adapts its engine to this.
//
// Threads: GUI thread.

class QEvent;

class PlayerInputHandler
{
public:
  virtual ~PlayerInputHandler() = default;
  // True when the player consumed the event.
  virtual bool handleInputEvent(const QEvent* event) = 0;
};
