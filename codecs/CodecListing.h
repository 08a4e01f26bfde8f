#pragma once
// The codecs that the media library has loaded right now, behind a seam so that tests can report
// their own. A listing hands out opaque handles: the same codec keeps the same handle for the
// life of the listing, so a caller may remember what it has already looked at.
//
// Threads: whatever thread the codec manager runs on; FFmpeg's listing may be used from any
// thread.

#include "codecs/CodecDriver.h"

#include <optional>
#include <vector>

class CodecListing
{
public:
  virtual ~CodecListing() = default;

  // Replaces handles with the loaded codecs, in the library's order.
  virtual void list(std::vector<const void*>& handles) const = 0;
  // The codec as an installed driver (present, not external, no profiles); nothing when it is
  // neither a decoder nor an encoder.
  virtual std::optional<CodecDriver> describe(const void* handle) const = 0;
};

// FFmpeg's own list: av_codec_iterate, av_codec_is_decoder, av_codec_is_encoder, avcodec_get_name.
class FFmpegCodecListing : public CodecListing
{
public:
  void list(std::vector<const void*>& handles) const override;
  std::optional<CodecDriver> describe(const void* handle) const override;
};
