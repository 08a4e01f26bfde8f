/*
 * Builds the decoder and encoder lists and picks drivers for tracks. On first use,
 * updateCachedDecoders fills both lists from the built-in manifest. It then merges whatever FFmpeg
 * reports as loaded: a matching entry is marked present, and an unknown codec is appended.
 * requiredDecoders and the selectors rank one codec's entries with chooseBestDriver. initialize
 * only reports the folder, the manifest's external rows and the installed codecs.
 */
#include "codecs/CodecManager.h"

#include "core/Log.h"
#include "core/Utils.h"
#include "platform/medialib/CodecRescan.h"

#include <algorithm>

namespace
{
QString rowText(const CodecManifestRow& row)
{
  const QString codec = QString::fromUtf8(row.codec);
  // For a row with codec "h264" and library "h264_mf" this gives "h264 (h264_mf)"; when the two
  // strings match, it gives only the codec.
  return qstrcmp(row.codec, row.library) == 0 ? codec
                                              : QStringLiteral("%1 (%2)").arg(codec, QString::fromUtf8(row.library));
}

void logInstalled(const char* title, const std::vector<CodecDriver>& drivers)
{
  logDebug(title);
  for (const CodecDriver& driver : drivers)
    logDebug("  %s (external: %d, present: %d)", driver.library, int(driver.external), int(driver.present));
}
}  // namespace

QString escapeExternalLibsPath(const QString& path)
{
  QString escaped = path;
  // Backslashes are doubled first, so those added for ':' and '\'' are not doubled again: a:\b
  // becomes a\:\\b.
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  escaped.replace(QLatin1Char(':'), QStringLiteral("\\:"));
  escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
  return escaped;
}

CodecManager::CodecManager(Dependencies dependencies) : m_dependencies(std::move(dependencies))
{
}

void CodecManager::initialize()
{
  ScopedLogContext context("CodecManager");
  m_codecsDir = m_dependencies.codecsDir();
  if (m_codecsDir.isEmpty())
  {
    logError("There is no codecs folder: codec drivers can be neither checked nor fetched.");
  }
  else
  {
    // main has named the folder to FFmpeg before the first thread started: an environment write
    // here would run beside threads that read the environment. This only reports it.
    const QString escaped = escapeExternalLibsPath(m_codecsDir);
    const QString named = getEnv(QStringLiteral("FFMPEG_EXTERNAL_LIBS"));
    // Compared with the escaped form, so an unescaped value naming the same folder still takes the
    // warning branch.
    if (named == escaped)
      logDebug("Setting FFMPEG_EXTERNAL_LIBS to %s", escaped);
    else
      logWarning("FFMPEG_EXTERNAL_LIBS is \"%s\", not the codecs folder %s: FFmpeg does not look there.", named,
                 escaped);
  }
  logManifest();
  const Installed installed = installedCodecs();
  logInstalled("Installed decoders:", installed.decoders);
  logInstalled("Installed encoders:", installed.encoders);
}

void CodecManager::logManifest() const
{
  logDebug("Codec manifest:");
  logDebug("  Version: %s", kCodecManifestVersion);
  logDebug("  Variation: %s", kCodecManifestVariation);
  const struct
  {
    const char* title;
    std::span<const CodecManifestRow> table;
  } tables[] = {
    {"  Decoders:", decoderManifest()}, {"  Encoders:", encoderManifest()}, {"  HWAccels:", hwAccelManifest()}};
  for (const auto& table : tables)
  {
    logDebug(table.title);
    for (const CodecManifestRow& row : table.table)
    {
      if (row.external)
        logDebug("    %s", rowText(row));
    }
  }
}

CodecManager::Installed CodecManager::installedCodecs() const
{
  // FFmpeg is asked to rescan first, so a driver downloaded since the last listing appears in it.
  av_set_needs_rescan();
  std::vector<const void*> handles;
  m_dependencies.listing->list(handles);
  Installed installed;
  for (const void* handle : handles)
  {
    if (std::optional<CodecDriver> driver = m_dependencies.listing->describe(handle))
      (driver->type == CodecType::Decoder ? installed.decoders : installed.encoders).push_back(std::move(*driver));
  }
  return installed;
}

std::vector<CodecDriver> CodecManager::loadManifest(std::span<const CodecManifestRow> table, CodecType type)
{
  std::vector<CodecDriver> drivers;
  drivers.reserve(table.size());
  for (const CodecManifestRow& row : table)
  {
    if (row.tag)
      continue;
    CodecDriver driver;
    driver.type = type;
    driver.codec = QString::fromUtf8(row.codec);
    driver.library = QString::fromUtf8(row.library);
    driver.driver = QString::fromUtf8(row.driver);
    // A null or empty profile string leaves the list empty, which selection reads as every
    // profile; "main,high" becomes two profiles.
    if (row.profiles && *row.profiles)
      driver.profiles = QString::fromUtf8(row.profiles).split(QLatin1Char(','));
    driver.external = row.external != 0;
    driver.present = false;
    drivers.push_back(std::move(driver));
  }
  return drivers;
}

void CodecManager::mergeOne(const CodecDriver& installed, std::vector<CodecDriver>& list)
{
  // Matches by type, codec, library and driver. Only the first equal entry is marked. An installed
  // codec named differently from its manifest row is added as a second entry.
  const auto found = std::find(list.begin(), list.end(), installed);
  if (found != list.end())
  {
    found->present = true;
    return;
  }
  logDebug("Adding installed non-manifest codec %s.", installed.library);
  list.push_back(installed);
}

void CodecManager::mergeInstalled(const std::vector<CodecDriver>& installed, std::vector<CodecDriver>& list)
{
  for (const CodecDriver& driver : installed)
    mergeOne(driver, list);
}

void CodecManager::updateCachedDecoders()
{
  logDebug("Updating cached decoders.");
  // The manifest is loaded only while both lists are empty; m_merged is cleared with it so every
  // codec is merged into the fresh lists.
  if (m_decoders.empty() && m_encoders.empty())
  {
    m_decoders = loadManifest(decoderManifest(), CodecType::Decoder);
    m_encoders = loadManifest(encoderManifest(), CodecType::Encoder);
    m_merged.clear();
  }
  // Same as mergeInstalled over installedCodecs(), but a codec that sits where it sat at the last
  // refresh was merged then and is skipped: a refresh with nothing new costs about one walk of
  // the listing.
  av_set_needs_rescan();
  m_dependencies.listing->list(m_handles);
  // Only grown, with nulls, so positions added since the last refresh never match a handle and are
  // merged.
  if (m_merged.size() < m_handles.size())
    m_merged.resize(m_handles.size(), nullptr);
  for (size_t i = 0; i < m_handles.size(); ++i)
  {
    const void* handle = m_handles[i];
    // The listing keeps a codec's handle, so the same handle at the same position was merged
    // before. A codec that moved is merged again, which only marks present an entry that is
    // already present.
    if (m_merged[i] == handle)
      continue;
    if (std::optional<CodecDriver> driver = m_dependencies.listing->describe(handle))
      mergeOne(*driver, driver->type == CodecType::Decoder ? m_decoders : m_encoders);
    // Recorded even when describe returns nothing, so such a handle is not described again while
    // it stays in place.
    m_merged[i] = handle;
  }
}

std::vector<CodecDriver> CodecManager::requiredDecoders(const std::vector<TrackCodec>& tracks) const
{
  ScopedLogContext context("CodecManager");
  std::vector<CodecDriver> required;
  for (const TrackCodec& track : tracks)
  {
    // A track that is neither video nor audio is logged as a subtitle and skipped. A track with no
    // suitable decoder is left out, so the result can be shorter than tracks.
    if (!track.isVideo && !track.isAudio)
      logDebug("Ignoring subtitle stream %s.", track.codec);
    else if (track.codec.isEmpty())
      logError("Unidentified codec: %s.", track.codec);
    else if (std::optional<CodecDriver> driver = selectBestDecoder(track))
      required.push_back(std::move(*driver));
  }
  return required;
}

std::optional<CodecDriver> CodecManager::selectBestDecoder(const TrackCodec& track) const
{
  return selectBestDriver(CodecType::Decoder, track.codec, track.profile);
}

std::optional<CodecDriver> CodecManager::selectBestEncoder(const QString& codec) const
{
  return selectBestDriver(CodecType::Encoder, codec, QString());
}

std::optional<CodecDriver> CodecManager::selectBestDriver(CodecType type, const QString& codec,
                                                          const QString& profile) const
{
  return chooseBestDriver(type == CodecType::Decoder ? m_decoders : m_encoders, type, codec, profile,
                          m_dependencies.systemDecodersDisabled());
}

std::optional<CodecDriver> chooseBestDriver(const std::vector<CodecDriver>& list, CodecType type, const QString& codec,
                                            const QString& profile, bool systemDecodersDisabled)
{
  const QString word = codecTypeWord(type);
  logInfo("Finding a suitable %s for %s.", word, codec);
  const CodecDriver* best = nullptr;
  // Starting at -1 with a strict comparison means a -1 candidate is never chosen, and on a tie the
  // earlier entry in the list wins.
  int bestScore = -1;
  for (const CodecDriver& candidate : list)
  {
    if (candidate.type != type || candidate.codec != codec)
      continue;
    int score;
    // A candidate that lists profiles accepts only a track profile among them, so an empty track
    // profile is refused by any such candidate. A candidate without profiles accepts all.
    if (!candidate.profiles.isEmpty() && (profile.isEmpty() || !candidate.profiles.contains(profile)))
    {
      logDebug("  %s %s doesn't support profile '%s'.", word, candidate.library, profile);
      score = -1;
    }
    else
    {
      const CodecScore scored = candidate.score(systemDecodersDisabled);
      logDebug("  %s.", scored.reason);
      score = scored.score;
    }
    if (score > bestScore)
    {
      best = &candidate;
      bestScore = score;
    }
  }
  if (!best)
  {
    logError("  No suitable %s could be found for %s.", word, codec);
    return std::nullopt;
  }
  logInfo("  Best %s is %s (score=%d).", word, best->library, bestScore);
  return *best;
}
