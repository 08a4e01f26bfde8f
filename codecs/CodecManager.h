#pragma once
// The codec registry: the decoder and encoder drivers that the manifest knows, merged with the
// codecs the media library has loaded, and the choice of the best driver for a track.
//
// One manager lives as long as the program; its owner hands it to the player.
//
// Threads: initialize runs once on the GUI thread, before the player's thread first uses the
// manager; from then on updateCachedDecoders, requiredDecoders and the selections run on the
// player's engine thread only, one item at a time. No locks: nothing else touches the lists.

#include "codecs/CodecDriver.h"
#include "codecs/CodecListing.h"
#include "codecs/CodecManifest.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// FFMPEG_EXTERNAL_LIBS's form of a folder: "\" doubled, then ":" and "'" escaped by a backslash.
QString escapeExternalLibsPath(const QString& path);

// The best of the list's drivers of that type and codec for the profile, with the log lines of
// the choice; nothing when every candidate scores -1 or there is none.
std::optional<CodecDriver> chooseBestDriver(const std::vector<CodecDriver>& list, CodecType type, const QString& codec,
                                            const QString& profile, bool systemDecodersDisabled);

class CodecManager
{
public:
  struct Dependencies
  {
    // The media-server control's codecs folder ("…/", or empty when the library has none).
    std::function<QString()> codecsDir;
    // The setting "debug/disableSystemDecoders".
    std::function<bool()> systemDecodersDisabled;
    std::shared_ptr<const CodecListing> listing = std::make_shared<FFmpegCodecListing>();
  };

  struct Installed
  {
    std::vector<CodecDriver> decoders;
    std::vector<CodecDriver> encoders;
  };

  explicit CodecManager(Dependencies dependencies);

  // Reads the codecs folder, logs the FFMPEG_EXTERNAL_LIBS that main set for it (a Warning when
  // that names another folder), the manifest and the installed codecs. Never writes the
  // environment.
  void initialize();
  // Loads the manifest on first use, then marks what FFmpeg has loaded as present and appends
  // what the manifest lacks.
  void updateCachedDecoders();
  // The best decoder for every audio and video track, in track order.
  std::vector<CodecDriver> requiredDecoders(const std::vector<TrackCodec>& tracks) const;
  std::optional<CodecDriver> selectBestDecoder(const TrackCodec& track) const;
  std::optional<CodecDriver> selectBestEncoder(const QString& codec) const;
  std::optional<CodecDriver> selectBestDriver(CodecType type, const QString& codec, const QString& profile) const;

  // Empty until initialize, and when the library has no codecs folder.
  QString codecsDir() const { return m_codecsDir; }
  const std::vector<CodecDriver>& decoders() const { return m_decoders; }
  const std::vector<CodecDriver>& encoders() const { return m_encoders; }

  // Asks the media library to look at its codecs folder again, then lists what it has loaded.
  Installed installedCodecs() const;
  static std::vector<CodecDriver> loadManifest(std::span<const CodecManifestRow> table, CodecType type);
  // Marks each installed driver's first equal in list as present, or appends it (logged).
  static void mergeInstalled(const std::vector<CodecDriver>& installed, std::vector<CodecDriver>& list);

private:
  static void mergeOne(const CodecDriver& installed, std::vector<CodecDriver>& list);
  void logManifest() const;

  Dependencies m_dependencies;
  QString m_codecsDir;
  std::vector<CodecDriver> m_decoders;
  std::vector<CodecDriver> m_encoders;
  // The listing's handles as the last refresh saw them, in its order: a handle at the same place
  // again has been merged already. m_handles is the refresh's scratch list.
  std::vector<const void*> m_merged;
  std::vector<const void*> m_handles;
};
