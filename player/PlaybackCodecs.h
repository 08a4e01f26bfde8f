#pragma once
// What the playback preparation asks of codec management: the codec manager and the codec
// fetcher behind one small interface, which app/ adapts. The drivers are plain copies of the
// codec side's own records: the engine only logs them and hands them back to the fetch.
//
// Threads: initialize runs once on the GUI thread inside the engine's constructor, before libmpv
// starts; every other call comes from the engine thread, one item at a time.

#include "core/Promise.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class PlaybackCodecs
{
public:
  // A track of the item, from libmpv's "track-list".
  struct Track
  {
    bool isVideo = false;
    bool isAudio = false;
    bool isSubtitle = false;
    QString codec;    // libmpv's name; the codec side brings it into its own vocabulary
    QString profile;  // the page's profile for streams of this kind; may be empty
  };

  struct Driver
  {
    bool encoder = false;
    QString codec;
    QString library;
    QString driver;
    QStringList profiles;
    bool present = false;
    bool external = false;
  };
  using Drivers = std::vector<Driver>;

  virtual ~PlaybackCodecs() = default;

  // Points the media library at its external codec folder; must precede libmpv's start.
  virtual void initialize() = 0;
  // Refreshes which drivers the media library has loaded.
  virtual void updateCachedDecoders() = 0;
  // The best decoder for every audio and video track, in track order.
  virtual Drivers requiredDecoders(const std::vector<Track>& tracks) = 0;
  virtual std::optional<Driver> selectBestEncoder(const QString& codec) = 0;
  // Makes the drivers present, downloading what is missing; 0 when all are there afterwards.
  virtual std::shared_ptr<Promise<int>> fetch(const Drivers& drivers) = 0;
};
