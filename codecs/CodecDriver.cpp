/*
 * Turns a driver record into the strings and ranks that the codec manager and fetcher use:
 * manifest codec names, the driver's file name under the codecs folder, and a score. A driver
 * counts as system by its library suffix. A system driver's score depends on the fixed allow list
 * and the user's switch. Other drivers rank by whether FFmpeg has them loaded.
 */
#include "codecs/CodecDriver.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace
{
// Compared by exact library name; a system decoder missing here scores -1.
constexpr std::array<const char*, 7> kAllowedSystemDecoders = {
  "eac3_at", "eac3_mf", "wmalossless_mf", "wmapro_mf", "wmav1_mf", "wmav2_mf", "wmavoice_mf",
};
}  // namespace

QString codecTypeWord(CodecType type)
{
  return type == CodecType::Decoder ? QStringLiteral("decoder") : QStringLiteral("encoder");
}

QString normalizeCodecName(const QString& name)
{
  static const struct
  {
    const char* from;
    const char* to;
  } renames[] = {
    {"dts", "dca"},
    {"subrip", "srt"},
    {"dvd_subtitle", "vobsub"},
    {"hdmv_pgs_subtitle", "pgs"},
  };
  for (const auto& rename : renames)
  {
    if (name == QLatin1String(rename.from))
      return QString::fromLatin1(rename.to);
  }
  return name;
}

bool isWhitelistedSystemDecoder(CodecType type, const QString& library, bool systemDecodersDisabled)
{
  if (type == CodecType::Encoder || systemDecodersDisabled)
    return false;
  return std::any_of(kAllowedSystemDecoders.begin(), kAllowedSystemDecoders.end(),
                     [&](const char* allowed) { return library == QLatin1String(allowed); });
}

QString CodecDriver::fileName() const
{
  // For library "h264" as a decoder this gives "libh264_decoder.dylib".
  return QStringLiteral("lib%1_%2.dylib").arg(library, codecTypeWord(type));
}

QString CodecDriver::filePath(const QString& codecsDir) const
{
  return codecsDir + fileName();
}

bool CodecDriver::isZRA() const
{
  return library.size() >= 4 && library.endsWith(QLatin1String("_zra"));
}

bool CodecDriver::isSystem() const
{
  return isZRA() || library.endsWith(QLatin1String("_mf")) || library.endsWith(QLatin1String("_at")) ||
         library.endsWith(QLatin1String("_cuvid"));
}

// Ranks, best first: a present non-system driver 15, a whitelisted system driver 10, an absent
// non-system driver 5, a ZRA driver 2, and a system driver that is not whitelisted -1.
CodecScore CodecDriver::score(bool systemDecodersDisabled) const
{
  const std::string name = library.toStdString();
  CodecScore result;
  if (isSystem())
  {
    result = isWhitelistedSystemDecoder(type, library, systemDecodersDisabled)
               ? CodecScore{10, fmt::format("System decoder {} is whitelisted", name)}
               : CodecScore{-1, fmt::format("System decoder {} is NOT whitelisted", name)};
  }
  else
  {
    result = present ? CodecScore{15, fmt::format("Non-system decoder {} is present", name)}
                     : CodecScore{5, fmt::format("Non-system decoder {} is NOT present", name)};
  }
  // Applied last: a ZRA driver also counts as system, so its earlier score of 10 or -1 is replaced
  // by 2 whether or not it is whitelisted.
  if (isZRA())
    result = {2, fmt::format("{} is a supported ZRA decoder", name)};
  return result;
}

bool CodecDriver::operator==(const CodecDriver& other) const
{
  return type == other.type && codec == other.codec && library == other.library && driver == other.driver;
}
