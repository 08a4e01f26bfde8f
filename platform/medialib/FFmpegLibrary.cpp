/*
 * Opens avutil, avcodec and avformat once and fills one pointer per row of DORV_FFMPEG_FUNCTIONS
 * into a table kept in a function-local static.
 */
#include "platform/medialib/FFmpegLibrary.h"

#include "core/RuntimeLibrary.h"

#include <cstdlib>

const FFmpegLibrary* loadFFmpeg()
{
  static const std::optional<FFmpegLibrary> functions =
    openFunctionTable<FFmpegLibrary>("[FFmpeg] Cannot open FFmpeg: %s", [](FFmpegLibrary& table, QString* error) {
      // Never closed: the functions stay valid until the process ends.
      static RuntimeLibrary avcodec(QStringLiteral("avcodec"), LIBAVCODEC_VERSION_MAJOR);
      static RuntimeLibrary avformat(QStringLiteral("avformat"), LIBAVFORMAT_VERSION_MAJOR);
      static RuntimeLibrary avutil(QStringLiteral("avutil"), LIBAVUTIL_VERSION_MAJOR);
      // avutil is opened first; && stops at the first library that fails, and its reason stays in
      // error.
      bool complete = avutil.open(error) && avcodec.open(error) && avformat.open(error);
// Each resolve runs only while every earlier step has succeeded, so error holds the first missing
// function.
#define DORV_FFMPEG_RESOLVE(library, name) complete = complete && library.resolve(#name, table.name, error);
      DORV_FFMPEG_FUNCTIONS(DORV_FFMPEG_RESOLVE)
#undef DORV_FFMPEG_RESOLVE
      return complete;
    });
  // Points into the static optional, which stays valid until the process ends.
  return functions ? &*functions : nullptr;
}

const FFmpegLibrary& ffmpeg()
{
  const FFmpegLibrary* functions = loadFFmpeg();
  // Aborts rather than handing back a reference through a null pointer.
  if (!functions)
    std::abort();  // only asked where FFmpeg is in the process
  return *functions;
}
