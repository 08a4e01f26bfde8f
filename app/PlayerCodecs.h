#pragma once
// The codec manager and a fetch run per item, as the player's preparation sees them.
//
// Threads: as PlaybackCodecs: initialize on the GUI thread inside the engine's constructor, the
// rest on the engine thread. The manager is shared with the application, which touches it no
// further once the engine exists.

#include "player/PlaybackCodecs.h"

#include <memory>

class CodecManager;

class PlayerCodecs : public PlaybackCodecs
{
public:
  explicit PlayerCodecs(std::shared_ptr<CodecManager> manager);

  void initialize() override;
  void updateCachedDecoders() override;
  Drivers requiredDecoders(const std::vector<Track>& tracks) override;
  std::optional<Driver> selectBestEncoder(const QString& codec) override;
  std::shared_ptr<Promise<int>> fetch(const Drivers& drivers) override;

private:
  const std::shared_ptr<CodecManager> m_manager;
};
