#pragma once
// A player component with an engine of its own, for hosts that want one besides the program's
// (the program itself shares the application's engine). It names the subtitle positions and zoom
// modes that the page's "subtitleDisplay" and "zoom" settings take.
//
// Threads: GUI thread (the engine's own thread contract is in MPVEngine.h).

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class MPVEngine;

class Player : public QObject
{
  Q_OBJECT
public:
  enum SubtitlesPosition
  {
    SubtitlesPositionBottomLeft = 0,
    SubtitlesPositionBottomCenter = 1,
    SubtitlesPositionBottomRight = 2,
    SubtitlesPositionTopLeft = 3,
    SubtitlesPositionTopCenter = 4,
    SubtitlesPositionTopRight = 5,
    SubtitlesPositionMiddleLeft = 6,
    SubtitlesPositionMiddleCenter = 7,
    SubtitlesPositionMiddleRight = 8,
  };
  Q_ENUM(SubtitlesPosition)

  enum Zoom
  {
    ZoomNormal = 0,
    ZoomZoom = 1,
    ZoomForce4_3 = 2,
    ZoomForce16_9 = 3,
    ZoomStretch = 4,
  };
  Q_ENUM(Zoom)

  // Starts an engine of its own (throws RuntimeException as MPVEngine does).
  explicit Player(QObject* parent = nullptr);
  ~Player() override;

  // Null once unloaded.
  MPVEngine* engine() const { return m_engine.get(); }

  // Disconnects the engine from this object, stops its event handling and releases it. A second
  // call does nothing.
  void unload();

Q_SIGNALS:
  void onCacheStateUpdate(QVariant state);
  void onPropertyChange(QString name, QVariant value);

private:
  std::unique_ptr<MPVEngine> m_engine;
};
