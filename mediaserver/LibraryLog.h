#pragma once
// The library's own log lines: written through the program's log once it has been initialised,
// to stderr before that. Each line starts with the writer's "[Name]" tag.
//
// Threads: any thread.

#include "DorvMediaServer/BaseLog.h"

#include <cstdio>
#include <string>

namespace mediaserver
{
BaseLog* libraryLog();

// The secrets the library was handed: from now on every log line is masked for the value
// wherever it appears, also without the name it usually follows. An empty value masks nothing;
// a new value replaces the one before it in the same slot.
enum class LogSecret
{
  AccessToken,
  ClientID
};
void setLogSecret(LogSecret slot, const std::string& value);

template <typename... Args>
void log(LogLevel level, const char* format, const Args&... args)
{
  if (BaseLog* sink = libraryLog())
  {
    sink->vPrintf(level, format, fmt::make_printf_args(args...));
    return;
  }
  const std::string line = fmt::sprintf(format, args...) + "\n";
  std::fputs(line.c_str(), stderr);
}
}  // namespace mediaserver
