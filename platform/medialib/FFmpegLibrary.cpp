#include "platform/medialib/FFmpegLibrary.h"

#include "core/Log.h"
#include "core/RuntimeLibrary.h"

#include <cstdlib>

namespace
{
const FFmpegLibrary* openFFmpeg()
{
  // Never closed: the functions stay valid until the process ends.
  static RuntimeLibrary avcodec(QStringLiteral("avcodec"), LIBAVCODEC_VERSION_MAJOR);
  static RuntimeLibrary avformat(QStringLiteral("avformat"), LIBAVFORMAT_VERSION_MAJOR);
  static RuntimeLibrary avutil(QStringLiteral("avutil"), LIBAVUTIL_VERSION_MAJOR);
  static FFmpegLibrary functions;
  QString error;
  bool complete = avutil.open(&error) && avcodec.open(&error) && avformat.open(&error);
#define DORV_FFMPEG_RESOLVE(library, name) complete = complete && library.resolve(#name, functions.name, &error);
  DORV_FFMPEG_FUNCTIONS(DORV_FFMPEG_RESOLVE)
#undef DORV_FFMPEG_RESOLVE
  if (!complete)
  {
    logError("[FFmpeg] Cannot open FFmpeg: %s", error);
    return nullptr;
  }
  return &functions;
}
}  // namespace

const FFmpegLibrary* loadFFmpeg()
{
  static const FFmpegLibrary* const functions = openFFmpeg();
  return functions;
}

const FFmpegLibrary& ffmpeg()
{
  const FFmpegLibrary* functions = loadFFmpeg();
  if (!functions)
    std::abort();  // only asked where FFmpeg is in the process
  return *functions;
}
