#pragma once
// Where the host reads the licence-server URL of the current item. The player keeps it; app/
// hands the host an adapter over the player's store.
//
// Threads: read on the media library's demuxing thread while the player writes it on its own;
// an implementation guards its value.

#include <QString>

class LicenseUrlSource
{
public:
  virtual ~LicenseUrlSource() = default;

  virtual QString url() const = 0;
  // True when the current item came with a licence URL.
  virtual bool hasUrl() const = 0;
};
