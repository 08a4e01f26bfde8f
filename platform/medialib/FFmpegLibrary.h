#pragma once
// FFmpeg's libraries, opened at run time (see core/RuntimeLibrary.h): the functions the codec
// listing and the decryption bridge call, one row each with the library that has it, taken from
// the libraries the headers describe. libmpv brings the same libraries, so once the player has
// opened libmpv this only finds them open.
//
// Threads: loadFFmpeg() may be called from any thread; the first call opens the libraries and
// later callers wait for it.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/encryption_info.h>
#include <libavutil/mathematics.h>
}

#define DORV_FFMPEG_FUNCTIONS(X)                                                                                       \
  X(avcodec, av_codec_is_decoder)                                                                                      \
  X(avcodec, av_codec_is_encoder)                                                                                      \
  X(avcodec, av_codec_iterate)                                                                                         \
  X(avcodec, av_packet_get_side_data)                                                                                  \
  X(avcodec, av_packet_shrink_side_data)                                                                               \
  X(avcodec, avcodec_get_name)                                                                                         \
  X(avformat, av_stream_get_side_data)                                                                                 \
  X(avutil, av_encryption_info_free)                                                                                   \
  X(avutil, av_encryption_info_get_side_data)                                                                          \
  X(avutil, av_encryption_init_info_free)                                                                              \
  X(avutil, av_encryption_init_info_get_side_data)                                                                     \
  X(avutil, av_rescale_q)

struct FFmpegLibrary
{
#define DORV_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  DORV_FFMPEG_FUNCTIONS(DORV_FFMPEG_POINTER)
#undef DORV_FFMPEG_POINTER
};

// The opened libraries; null, after one logged Error, when one of them or one of the functions is
// missing. The same answer on every call.
const FFmpegLibrary* loadFFmpeg();

// The functions. Only where FFmpeg is known to be open: after loadFFmpeg() answered non-null, or
// inside a callback that FFmpeg itself makes.
const FFmpegLibrary& ffmpeg();
