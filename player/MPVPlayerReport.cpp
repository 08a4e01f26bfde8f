/*
 * Builds a plain-text debug report by reading libmpv properties through the shared core. Small
 * readers turn each property into report text: text answers "?" when a property can't be read,
 * number turns that into 0, and grouped formats numbers with digit groups through
 * formatGroupedNumber. writeDebugInfo writes the file, video, audio, cache and misc sections to a
 * QDebug stream. logDebugInfo renders that into a string and logs it line by line. integerOf
 * decides whether a value prints as a whole number or with decimals.
 */
#include "player/MPVPlayerReport.h"

#include "core/Log.h"
#include "player/MpvValue.h"

#include <fmt/format.h>

#include <QDebug>
#include <QStringList>

#include <cmath>
#include <limits>

namespace
{
// Passed with tokenLength to maskAfterMarker before the stream URL is written.
const char* const tokenMarker = "X-Dorv-Token=";
constexpr int tokenLength = 20;

const std::locale& groupedLocale()
{
  // Built once on first use; the locale holds the facet and destroys it with itself.
  static const std::locale locale(std::locale::classic(), new NumFacet);
  return locale;
}

// "{:L}" uses the locale's NumFacet: 1234567 becomes "1,234,567" and 1234.5 becomes "1,234.5".
QString groupedText(auto number)
{
  return QString::fromStdString(fmt::format(groupedLocale(), "{:L}", number));
}

// A whole number within the 64-bit range, or nothing.
std::optional<qlonglong> integerOf(const QVariant& value)
{
  switch (value.userType())
  {
    case QMetaType::Double:
    case QMetaType::Float:
    {
      const double d = value.toDouble();
      // The range is half-open because 2^63 itself does not fit in a qlonglong, while -2^63 does.
      // For example, 3.0 gives 3, but 2.5, NaN and 1e19 give nothing.
      constexpr double limit = 9223372036854775808.0;  // 2^63
      if (std::isfinite(d) && d == std::trunc(d) && d >= -limit && d < limit)
        return static_cast<qlonglong>(d);
      return std::nullopt;
    }
    // Kept out so that true doesn't print as 1.
    case QMetaType::Bool:
      return std::nullopt;
    default:
    {
      bool ok = false;
      // Strings and integer types convert when they hold a whole number: "42" gives 42, and "4.2"
      // or "abc" give nothing.
      const qlonglong n = value.toLongLong(&ok);
      return ok ? std::optional<qlonglong>(n) : std::nullopt;
    }
  }
}
}  // namespace

QString formatGroupedNumber(const std::optional<QVariant>& value)
{
  if (!value)
    return QStringLiteral("?");
  // Whole numbers come first, so a double 5000.0 prints "5,000" and not "5,000.0".
  if (const auto integer = integerOf(*value))
    return groupedText(*integer);
  if (value->userType() == QMetaType::Bool)
    return QStringLiteral("?");
  bool ok = false;
  const double d = value->toDouble(&ok);
  // Reached by non-integral values such as 2.5 or the string "2.5"; NaN and infinity become "?".
  return ok && std::isfinite(d) ? groupedText(d) : QStringLiteral("?");
}

std::optional<QVariant> MPVPlayerReport::property(const QString& name) const
{
  return mpvGetProperty(m_handle.get(), name);
}

QString MPVPlayerReport::text(const QString& name) const
{
  return mpvGetPropertyOr(m_handle.get(), name, QStringLiteral("?")).toString();
}

double MPVPlayerReport::number(const QString& name) const
{
  // An unreadable number reads as "?", which is 0.
  return mpvGetPropertyOr(m_handle.get(), name, QStringLiteral("?")).toDouble();
}

QString MPVPlayerReport::grouped(const QString& name) const
{
  return formatGroupedNumber(property(name));
}

void MPVPlayerReport::describeAudioFormat(QDebug& stream, const QString& prefix) const
{
  // For example, "spdif-ac3" prints "passthrough (ac3)" and skips the channel lookup.
  const QString format = text(prefix + QStringLiteral("/format"));
  const QLatin1String spdif("spdif-");
  if (format.startsWith(spdif))
  {
    stream << QStringLiteral("passthrough (%1)").arg(format.mid(spdif.size()));
    return;
  }
  const QString readable = text(prefix + QStringLiteral("/hr-channels"));
  const QString channels = text(prefix + QStringLiteral("/channels"));
  // When the two texts differ, both appear, as "A (B)". When they are equal, or both "?", the text
  // is written once.
  stream << (readable == channels ? readable : QStringLiteral("%1 (%2)").arg(readable, channels));
}

void MPVPlayerReport::writeDebugInfo(QDebug& stream) const
{
  // An unreadable flag counts as false, so the report is written.
  if (mpvGetPropertyOr(m_handle.get(), QStringLiteral("idle-active"), false).toBool())
    return;

  // The saver restores the stream's quoting and number format when the function returns, including
  // the early idle return.
  QDebugStateSaver saver(stream);
  stream.noquote();
  stream << Qt::fixed << qSetRealNumberPrecision(2);

  std::string path = text(QStringLiteral("path")).toStdString();
  maskAfterMarker(path, tokenMarker, tokenLength);
  // Native seeking reads "yes" only when the file is seekable and not merely partially seekable.
  const bool seekable = mpvGetPropertyOr(m_handle.get(), QStringLiteral("seekable"), false).toBool();
  const bool partiallySeekable = mpvGetPropertyOr(m_handle.get(), QStringLiteral("partially-seekable"), false).toBool();

  stream << "File:" << Qt::endl;
  stream << "  URL:" << QString::fromStdString(path) << Qt::endl;
  stream << "  Container:" << text(QStringLiteral("file-format")) << Qt::endl;
  stream << "  Native seeking:" << (seekable && !partiallySeekable ? "yes" : "no") << Qt::endl;

  stream << Qt::endl << "Video:" << Qt::endl;
  stream << "  Codec:" << text(QStringLiteral("video-codec")) << Qt::endl;
  const QString width = text(QStringLiteral("video-params/dw"));
  const QString height = text(QStringLiteral("video-params/dh"));
  stream << "  Size:" << QStringLiteral("%1x%2").arg(width, height) << Qt::endl;
  stream << "  Duration:" << number(QStringLiteral("duration")) << Qt::endl;
  stream << "  FPS (container):" << number(QStringLiteral("container-fps")) << Qt::endl;
  stream << "  FPS (filters):" << number(QStringLiteral("estimated-vf-fps")) << Qt::endl;
  stream << "  Aspect:" << number(QStringLiteral("video-aspect")) << Qt::endl;
  stream << "  Bitrate:" << grouped(QStringLiteral("video-bitrate")) << Qt::endl;
  stream << "  Display FPS:" << number(QStringLiteral("display-fps")) << Qt::endl;
  stream << "  Hardware Decoding:"
         << QStringLiteral("%1 (%2)").arg(text(QStringLiteral("hwdec-current")), text(QStringLiteral("hwdec-interop")))
         << Qt::endl;

  stream << Qt::endl << "Audio:" << Qt::endl;
  stream << "  Codec:" << text(QStringLiteral("audio-codec")) << Qt::endl;
  stream << "  Bitrate:" << grouped(QStringLiteral("audio-bitrate")) << Qt::endl;
  stream << "  Channels:";
  describeAudioFormat(stream, QStringLiteral("audio-params"));
  stream << "->";
  describeAudioFormat(stream, QStringLiteral("audio-out-params"));
  stream << Qt::endl;
  stream << "  Output driver:" << text(QStringLiteral("current-ao")) << Qt::endl;

  // An unreadable cache state becomes an empty map, so both cache lookups print "?".
  const QVariantMap cache = mpvGetPropertyOr(m_handle.get(), QStringLiteral("demuxer-cache-state"), QVariant()).toMap();
  auto cacheValue = [&](const char* key) -> std::optional<QVariant> {
    const auto it = cache.constFind(QLatin1String(key));
    return it == cache.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
  };
  stream << Qt::endl << "Cache:" << Qt::endl;
  stream << "  Total Used (B):" << formatGroupedNumber(cacheValue("total-bytes")) << Qt::endl;
  stream << "  Forward Used (B):" << formatGroupedNumber(cacheValue("fw-bytes")) << Qt::endl;
  stream << "  Forward Available (B):" << grouped(QStringLiteral("demuxer-max-bytes")) << Qt::endl;
  stream << "  Backward Available (B):" << grouped(QStringLiteral("demuxer-max-back-bytes")) << Qt::endl;
  stream << "  Speed (bytes per second):" << grouped(QStringLiteral("cache-speed")) << Qt::endl;

  stream << Qt::endl << "Misc:" << Qt::endl;
  stream << "  Seekable:" << text(QStringLiteral("seekable")) << Qt::endl;
  stream << "  Partially seekable:" << text(QStringLiteral("partially-seekable")) << Qt::endl;
  stream << "  Paused for cache:" << text(QStringLiteral("paused-for-cache")) << Qt::endl;
  stream << "  Buffering state:" << text(QStringLiteral("cache-buffering-state")) << Qt::endl;
  stream << "  Frame drop count:" << text(QStringLiteral("frame-drop-count")) << Qt::endl;
  // Shown only while the sync mode is one of the display modes.
  if (text(QStringLiteral("video-sync")).startsWith(QLatin1String("display-")))
    stream << "  Mistimed frames:"
           << QStringLiteral("%1 / %2").arg(text(QStringLiteral("mistimed-frame-count")),
                                            text(QStringLiteral("vo-delayed-frame-count")))
           << Qt::endl;
  // The position shows as a fixed two-decimal percentage, for example "(42.50%)".
  stream << "  Time:" << number(QStringLiteral("playback-time")) << "/" << number(QStringLiteral("duration"))
         << QStringLiteral("(%1%)").arg(number(QStringLiteral("percent-pos")), 0, 'f', 2) << Qt::endl;

  // Each unreadable flag counts as false. The state always names exactly one of "waiting" and
  // "playing", so a paused, idle core reads "paused waiting".
  auto flag = [&](const char* name) { return mpvGetPropertyOr(m_handle.get(), QLatin1String(name), false).toBool(); };
  QStringList state;
  if (flag("pause"))
    state << QStringLiteral("paused");
  if (flag("paused-for-cache"))
    state << QStringLiteral("buffering");
  state << (flag("core-idle") ? QStringLiteral("waiting") : QStringLiteral("playing"));
  if (flag("seeking"))
    state << QStringLiteral("seeking");
  stream << "  State:" << state.join(QLatin1Char(' ')) << Qt::endl;
}

void MPVPlayerReport::logDebugInfo() const
{
  QString text;
  {
    // The inner scope destroys the QDebug, which writes its buffer into text before the split.
    QDebug stream(&text);
    writeDebugInfo(stream);
  }
  // One log line per line of the report: the log writes no line break of a message as it is.
  logInfo("Debug info:");
  // SkipEmptyParts drops the blank lines that separate sections in the report.
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    logInfo("%s", line);
}
