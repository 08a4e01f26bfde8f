/*
 * This adapter turns the player's track and driver records into the codec manager's types and
 * back. It forwards initialisation, cache updates, decoder requirements and encoder choice to the
 * shared manager. fetch converts the drivers and runs one CodecFetcher per call in the manager's
 * codecs directory, handing its result back as an int through a promise.
 */
#include "app/PlayerCodecs.h"

#include "codecs/CodecFetcher.h"
#include "codecs/CodecManager.h"
#include "core/CoroPromise.h"

namespace
{
PlaybackCodecs::Driver toPlayer(const CodecDriver& driver)
{
  // Brace initialisation is positional, so this order must match the field order of
  // PlaybackCodecs::Driver; encoder is true only for CodecType::Encoder.
  return {driver.type == CodecType::Encoder,
          driver.codec,
          driver.library,
          driver.driver,
          driver.profiles,
          driver.present,
          driver.external};
}

CodecDriver toCodecs(const PlaybackCodecs::Driver& driver)
{
  CodecDriver codec;
  // Every driver not marked as an encoder becomes a Decoder.
  codec.type = driver.encoder ? CodecType::Encoder : CodecType::Decoder;
  codec.codec = driver.codec;
  codec.library = driver.library;
  codec.driver = driver.driver;
  codec.profiles = driver.profiles;
  codec.present = driver.present;
  codec.external = driver.external;
  return codec;
}
}  // namespace

PlayerCodecs::PlayerCodecs(std::shared_ptr<CodecManager> manager) : m_manager(std::move(manager))
{
}

void PlayerCodecs::initialize()
{
  m_manager->initialize();
}

void PlayerCodecs::updateCachedDecoders()
{
  m_manager->updateCachedDecoders();
}

PlaybackCodecs::Drivers PlayerCodecs::requiredDecoders(const std::vector<Track>& tracks)
{
  std::vector<TrackCodec> codecs;
  codecs.reserve(tracks.size());
  for (const Track& track : tracks)
    codecs.push_back({track.isVideo, track.isAudio, track.isSubtitle, normalizeCodecName(track.codec), track.profile});
  Drivers drivers;
  for (const CodecDriver& driver : m_manager->requiredDecoders(codecs))
    drivers.push_back(toPlayer(driver));
  return drivers;
}

std::optional<PlaybackCodecs::Driver> PlayerCodecs::selectBestEncoder(const QString& codec)
{
  // An empty optional from the manager passes through as nullopt.
  if (std::optional<CodecDriver> encoder = m_manager->selectBestEncoder(codec))
    return toPlayer(*encoder);
  return std::nullopt;
}

std::shared_ptr<Promise<int>> PlayerCodecs::fetch(const Drivers& drivers)
{
  std::vector<CodecDriver> codecs;
  codecs.reserve(drivers.size());
  for (const Driver& driver : drivers)
    codecs.push_back(toCodecs(driver));
  // One run per item: its queue is the item's.
  CodecFetcher fetcher(m_manager->codecsDir());
  // The fetcher lives in the coroutine frame, so it stays alive for the whole await; the fetch
  // result is narrowed to int.
  co_return static_cast<int>(co_await fetcher.fetch(codecs));
}
