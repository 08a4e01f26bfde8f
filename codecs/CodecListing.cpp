/*
 * Reads FFmpeg's loaded codecs: list walks av_codec_iterate into opaque handles, and describe
 * turns one handle into an installed driver.
 */
#include "codecs/CodecListing.h"

#include "platform/medialib/FFmpegLibrary.h"

void FFmpegCodecListing::list(std::vector<const void*>& handles) const
{
  handles.clear();
  if (!loadFFmpeg())
    return;  // no codec can be listed: the listing is empty
  void* position = nullptr;
  while (const AVCodec* codec = ffmpeg().av_codec_iterate(&position))
    handles.push_back(codec);
}

std::optional<CodecDriver> FFmpegCodecListing::describe(const void* handle) const
{
  const auto* codec = static_cast<const AVCodec*>(handle);
  const bool decoder = ffmpeg().av_codec_is_decoder(codec);
  if (!decoder && !ffmpeg().av_codec_is_encoder(codec))
    return std::nullopt;
  CodecDriver driver;
  driver.type = decoder ? CodecType::Decoder : CodecType::Encoder;
  driver.codec = normalizeCodecName(QString::fromUtf8(ffmpeg().avcodec_get_name(codec->id)));
  // Library and driver are both FFmpeg's codec name, so an installed codec equals a manifest row
  // only when that row uses this name for both.
  driver.library = driver.driver = QString::fromUtf8(codec->name);
  driver.present = true;
  driver.external = false;
  return driver;
}
