// MPVEngine: the settings the page writes by name, the three attributes, the quality profiles,
// the audio delay, the subtitle display and the zoom.

#include "core/Log.h"
#include "player/MPVEngine.h"
#include "player/MpvCommandFilter.h"
#include "player/Player.h"
#include "player/VideoProfiles.h"

#include <QStringList>

#include <cmath>
#include <mutex>

namespace
{
QString yesNo(bool on)
{
  return on ? QStringLiteral("yes") : QStringLiteral("no");
}

ResponseCode answer(bool ok)
{
  return ok ? ResponseCode::Success : ResponseCode::AttributeWriteFailed;
}

// A value the page gave that no libmpv option takes in that form: one Warning, answered 54.
ResponseCode refuse(const char* what, const QVariant& value)
{
  logWarning("Refused the %s \"%s\": it is not a value the player takes", what,
             printableCommandText(value.toString().left(200)));
  return ResponseCode::AttributeWriteFailed;
}

QString textOf(const QVariant& value)
{
  return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// "audioDevice": "auto" or a name of libmpv's current device list. Any other text would reach
// libmpv as "<output>/<device>", and the output hands the device part to its own name parser,
// which opens files and starts programs.
ResponseCode applyAudioDevice(MPVEngine& engine, const QVariant& value)
{
  const QString name = textOf(value);
  bool listed = name == QLatin1String("auto");
  if (!listed && !name.isEmpty())
    for (const QVariant& device : engine.getProperty(QStringLiteral("audio-device-list"), QVariantList()).toList())
      listed = listed || device.toMap().value(QStringLiteral("name")).toString() == name;
  if (!listed)
    return refuse("audio device", value);
  return answer(engine.setProperty(QStringLiteral("audio-device"), name));
}

// "audioPassthroughCodecs": the codecs libmpv passes through, as its option names them. libmpv
// takes the text as a list of names and matches each codec against it; a name it does not know
// matches nothing.
ResponseCode applyPassthroughCodecs(MPVEngine& engine, const QVariant& value)
{
  if (!value.canConvert<QStringList>())
    return ResponseCode::AttributeWriteFailed;
  return answer(engine.setProperty(QStringLiteral("audio-spdif"), value.toStringList().join(QLatin1Char(','))));
}

// "audioChannelLayout": a layout allows every layout up to it.
const char* const channelLayouts[] = {"2.0", "2.1", "3.1", "5.1", "7.1"};

QString audioChannels(const QString& layout)
{
  if (layout == QLatin1String("auto"))
    return QStringLiteral("auto-safe");
  QStringList allowed;
  for (const char* candidate : channelLayouts)
  {
    allowed << QString::fromLatin1(candidate);
    if (layout == QLatin1String(candidate))
      break;
  }
  return allowed.join(QLatin1Char(','));
}

struct SubtitlePosition
{
  Player::SubtitlesPosition position;
  const char* alignY;
  const char* alignX;
};

constexpr SubtitlePosition subtitlePositions[] = {
  {Player::SubtitlesPositionBottomLeft, "bottom", "left"},
  {Player::SubtitlesPositionBottomCenter, "bottom", "center"},
  {Player::SubtitlesPositionBottomRight, "bottom", "right"},
  {Player::SubtitlesPositionTopLeft, "top", "left"},
  {Player::SubtitlesPositionTopCenter, "top", "center"},
  {Player::SubtitlesPositionTopRight, "top", "right"},
  {Player::SubtitlesPositionMiddleLeft, "center", "left"},
  {Player::SubtitlesPositionMiddleCenter, "center", "center"},
  {Player::SubtitlesPositionMiddleRight, "center", "right"},
};

// Each step is taken only while the ones before it succeeded.
ResponseCode applySubtitleDisplay(MPVEngine& engine, const QVariantMap& display)
{
  // A colour goes to libmpv only in a form its colour option documents.
  auto setColor = [&](const char* option, const char* what, const QVariant& color) {
    if (isMpvColor(textOf(color)))
      return engine.setProperty(QString::fromLatin1(option), textOf(color));
    refuse(what, color);
    return false;
  };
  bool ok = true;
  if (display.contains(QStringLiteral("textColor")))
    ok = setColor("sub-color", "subtitle colour", display.value(QStringLiteral("textColor")));
  if (ok && display.contains(QStringLiteral("textBorderColor")))
    ok = setColor("sub-border-color", "subtitle border colour", display.value(QStringLiteral("textBorderColor")));
  if (ok && display.contains(QStringLiteral("position")))
  {
    const int position = display.value(QStringLiteral("position")).toInt();
    for (const SubtitlePosition& row : subtitlePositions)
    {
      if (row.position != position)
        continue;
      const bool y = engine.setProperty(QStringLiteral("sub-align-y"), QString::fromLatin1(row.alignY));
      const bool x = engine.setProperty(QStringLiteral("sub-align-x"), QString::fromLatin1(row.alignX));
      ok = y && x;
    }
  }
  if (ok && display.contains(QStringLiteral("size")))
  {
    // The size is a percentage of the normal font size, 45. A font size below libmpv's smallest or
    // above the page commands' largest is refused before it becomes an integer, and so is a size
    // that has no float.
    const QVariant size = display.value(QStringLiteral("size"));
    const double percent = size.toDouble();
    const float fontSize =
      std::isfinite(percent) && std::abs(percent) < 1e6 ? static_cast<float>(percent) / 100.0f * 45.0f : 0.0f;
    if (!(fontSize >= 1 && fontSize < static_cast<float>(maxSubtitleFontSize) + 1))
      return refuse("subtitle size", size);
    ok = engine.setProperty(QStringLiteral("sub-font-size"), static_cast<int>(fontSize));
  }
  return answer(ok);
}

struct ZoomMode
{
  Player::Zoom zoom;
  const char* aspectOverride;
  bool keepAspect;
  double panscan;
};

// ZoomNormal also stands for every value not listed.
constexpr ZoomMode zoomModes[] = {
  {Player::ZoomNormal, "-1", true, 0.0},    {Player::ZoomZoom, "-1", true, 1.0},
  {Player::ZoomForce4_3, "4:3", true, 0.0}, {Player::ZoomForce16_9, "16:9", true, 0.0},
  {Player::ZoomStretch, "-1", false, 0.0},
};

ResponseCode applyZoom(MPVEngine& engine, int zoom)
{
  const ZoomMode* mode = &zoomModes[0];
  for (const ZoomMode& row : zoomModes)
    if (row.zoom == zoom)
      mode = &row;
  const bool aspect =
    engine.setProperty(QStringLiteral("video-aspect-override"), QString::fromLatin1(mode->aspectOverride));
  const bool keep = engine.setProperty(QStringLiteral("keepaspect"), mode->keepAspect);
  const bool panscan = engine.setProperty(QStringLiteral("panscan"), mode->panscan);
  return answer(aspect && keep && panscan);
}

// The profiles name Windows renderers that libmpv here does not have (it refuses them), so the
// renderer option is left to the player's own choice.
#ifdef Q_OS_WIN
constexpr bool hasProfileRenderers = true;
#else
constexpr bool hasProfileRenderers = false;
#endif

ResponseCode applyVideoProfile(MPVEngine& engine, const QString& id)
{
  const VideoProfile* profile = findVideoProfile(id);
  if (!profile)
    return ResponseCode::AttributeWriteFailed;
  bool ok = true;
  for (const auto& [option, value] : profile->options)
  {
    if (option == QLatin1String("gpu-context") && !hasProfileRenderers)
    {
      static std::once_flag logged;
      std::call_once(logged,
                     [] { logInfo("Video profiles leave out 'gpu-context': this player has no renderer they name."); });
      continue;
    }
    // Shader files go as a list: the separator is part of a file name on some systems.
    const QVariant written = option == QLatin1String("glsl-shaders")
                               ? QVariant(value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                               : QVariant(value);
    ok = engine.setProperty(option, written) && ok;
  }
  return answer(ok);
}
}  // namespace

std::span<const MPVEngine::NamedSettingRow> MPVEngine::namedSettings()
{
  // The lambdas are the engine's own code: they reach its stored values.
  static const NamedSettingRow rows[] = {
    {"exclusiveAudioEnabled",
     [](MPVEngine& e, const QVariant& v) {
       return answer(e.setProperty(QStringLiteral("audio-exclusive"), yesNo(v.toBool())));
     }},
    {"audio",
     [](MPVEngine& e, const QVariant& v) {
       const QVariant index = v.toMap().value(QStringLiteral("index"));
       if (!index.isValid() || index.isNull())
         return ResponseCode::UnknownAttribute;
       return answer(e.selectAudioStream(index.toInt()));
     }},
    {"subtitle",
     [](MPVEngine& e, const QVariant& v) {
       const QVariantMap subtitle = v.toMap();
       return answer(e.selectSubtitleStream(subtitle.value(QStringLiteral("index")).toInt(),
                                            subtitle.value(QStringLiteral("url")).toString()));
     }},
    {"audioDevice", [](MPVEngine& e, const QVariant& v) { return applyAudioDevice(e, v); }},
    {"videoProfile", [](MPVEngine& e, const QVariant& v) { return applyVideoProfile(e, v.toString()); }},
    {"audioPassthroughCodecs", [](MPVEngine& e, const QVariant& v) { return applyPassthroughCodecs(e, v); }},
    {"transcodeToAC3Enabled",
     [](MPVEngine& e, const QVariant& v) {
       e.m_transcodeToAc3 = v.toBool();
       if (e.m_transcodeToAc3)
         return answer(
           e.command(QVariantList{QStringLiteral("af"), QStringLiteral("add"), QStringLiteral("@ac3:lavcac3enc")}));
       e.command(QVariantList{QStringLiteral("af"), QStringLiteral("remove"), QStringLiteral("@ac3")});
       return ResponseCode::Success;
     }},
    {"audioChannelLayout",
     [](MPVEngine& e, const QVariant& v) {
       return answer(e.setProperty(QStringLiteral("audio-channels"), audioChannels(v.toString())));
     }},
    {"normalizeDownmixedVolumeEnabled",
     [](MPVEngine& e, const QVariant& v) {
       e.m_normalizeDownmix = v.toBool();
       return answer(e.setProperty(QStringLiteral("audio-normalize-downmix"), yesNo(e.m_normalizeDownmix)));
     }},
    {"audioDelay",
     [](MPVEngine& e, const QVariant& v) {
       e.m_audioDelayMs = v.toInt();
       return answer(e.applyAudioDelay());
     }},
    {"fixedAudioDelays",
     [](MPVEngine& e, const QVariant& v) {
       e.m_fixedAudioDelays = v.toMap();
       return answer(e.applyAudioDelay());
     }},
    {"subtitleDisplay", [](MPVEngine& e, const QVariant& v) { return applySubtitleDisplay(e, v.toMap()); }},
    {"subtitleDelay",
     [](MPVEngine& e, const QVariant& v) {
       return answer(e.setProperty(QStringLiteral("sub-delay"), v.toInt() / 1000.0));
     }},
    {"forwardCacheSize",
     [](MPVEngine& e, const QVariant& v) { return answer(e.setProperty(QStringLiteral("demuxer-max-bytes"), v)); }},
    {"backwardCacheSize",
     [](MPVEngine& e, const QVariant& v) {
       return answer(e.setProperty(QStringLiteral("demuxer-max-back-bytes"), v));
     }},
    {"zoom", [](MPVEngine& e, const QVariant& v) { return applyZoom(e, v.toInt()); }},
    {"allowBindings",
     [](MPVEngine& e, const QVariant& v) {
       // Keys held through a binding are released when bindings go off.
       if (e.m_bindingsAllowed.exchange(v.toBool()) && !v.toBool())
         e.command(QVariantList{QStringLiteral("keyup"), QString()});
       return ResponseCode::Success;
     }},
  };
  return rows;
}

MPVEngine::NamedSetting MPVEngine::namedSetting(const QString& name)
{
  for (const NamedSettingRow& row : namedSettings())
    if (name == QLatin1String(row.name))
      return row.apply;
  return nullptr;
}

ResponseCode MPVEngine::setSettingByName(const QString& name, const QVariant& value)
{
  const NamedSetting apply = namedSetting(name);
  return apply ? apply(*this, value) : ResponseCode::UnknownAttribute;
}

AttributeResponse MPVEngine::getAttribute(const QString& name)
{
  auto cached = [this](const QVariant& value) {
    std::lock_guard lock(m_cacheLock);
    return value.isValid() ? AttributeResponse(value, ResponseCode::Success)
                           : AttributeResponse(QVariant(), ResponseCode::AttributeReadFailed);
  };
  if (name == QLatin1String("audioDeviceList"))
    return cached(m_audioDeviceList);
  if (name == QLatin1String("forwardCacheSize"))
    return cached(m_forwardCacheSize);
  if (name == QLatin1String("videoProfileList"))
  {
    QVariantList list;
    for (const ::VideoProfile& profile : videoProfiles())
      list << QVariantMap{{QStringLiteral("id"), profile.id}, {QStringLiteral("description"), profile.description}};
    return AttributeResponse(list, ResponseCode::Success);
  }
  return AttributeResponse(QVariant(), ResponseCode::UnknownAttribute);
}

bool MPVEngine::applyAudioDelay()
{
  const double refreshRate = m_display ? m_display->currentRefreshRate() : 0;
  const QString key = QStringLiteral("%1Hz").arg(std::lround(refreshRate));
  const QVariant fixed = m_fixedAudioDelays.contains(key) ? m_fixedAudioDelays.value(key)
                                                          : m_fixedAudioDelays.value(QStringLiteral("normal"), 0);
  const double seconds = static_cast<double>(m_audioDelayMs + fixed.toInt()) / 1000;
  return setProperty(QStringLiteral("audio-delay"), seconds);
}
