#pragma once
// The media-server library's log writer: one log file per name in the log folder, one line per
// call, with the calling thread's log-context entries.
//
// Threads: vPrintf, logLevelEnabled and GetContextStack may be called from any thread at any
// time. initialize, shutdown and setLogLevel are called on the GUI thread. Lines written before
// initialize and after shutdown go to stderr.

#include "DorvMediaServer/Export.h"

#include <fmt/printf.h>

#include <string>
#include <vector>

enum class LogLevel
{
  Error = 0,
  Warning = 1,
  Info = 2,
  Debug = 3,
  VeryVerbose = 4
};

class DORV_MEDIA_SERVER_API BaseLog
{
public:
  virtual ~BaseLog();

  BaseLog(const BaseLog&) = delete;
  BaseLog& operator=(const BaseLog&) = delete;

  // Writes one line: the format with its printf-style arguments, at the level. A message longer
  // than 16 KiB is cut there, with a note of how many bytes were cut. Control characters but tab
  // are written escaped ("\n", "\r", "\x00"): nothing a message holds starts a line of its own.
  void vPrintf(LogLevel level, fmt::string_view format, fmt::printf_args args);
  bool logLevelEnabled(LogLevel level) const;

  // The calling thread's own context entries, pushed and popped at the back.
  static std::vector<std::string>& GetContextStack();

protected:
  BaseLog();

  void initialize(const std::string& name);
  void shutdown();
  void setLogLevel(LogLevel level);

  // Hooks, in this slot order.
  virtual void prepareLogDirectory() = 0;
  virtual void configureLogging() = 0;
  virtual void emptyHook() = 0;
  virtual std::string logDirectory() = 0;
  virtual int numericHook() = 0;  // how many old log files rotation keeps
  virtual std::string textHook() = 0;
  virtual void writeStartBanner() = 0;
  virtual void scrubSecrets(std::string& line) = 0;
  virtual void rotate();

private:
  struct Private;
  Private* d;
};

// A named log context for the rest of the enclosing scope. The constructor belongs to the
// program (it decides what is pushed); the destructor pops exactly the entries it pushed from the
// same thread's stack.
class DORV_MEDIA_SERVER_API ScopedLogContext
{
public:
  explicit ScopedLogContext(const std::string& name);
  ~ScopedLogContext();

  ScopedLogContext(const ScopedLogContext&) = delete;
  ScopedLogContext& operator=(const ScopedLogContext&) = delete;

private:
  int m_count;
};
