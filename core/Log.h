#pragma once
// The program's log: the process-wide Logger over the media-server library's BaseLog, the log
// calls, and token masking.
//
// Threads: every log call may be made from any thread, with no lock held by the caller. Logger's
// initialize, shutdown and setLogLevel are called from main on the GUI thread.

#include "core/Singleton.h"

#include <DorvMediaServer/BaseLog.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

// Qt strings print as UTF-8; string lists as ["a","b"].
std::ostream& operator<<(std::ostream& out, const QString& text);
std::ostream& operator<<(std::ostream& out, const QStringList& list);
std::string toLogText(const QString& text);
std::string toLogText(const QStringList& list);

template <>
struct fmt::printf_formatter<QString>
{
  template <typename ParseContext>
  constexpr auto parse(ParseContext& ctx)
  {
    return ctx.begin();
  }
  template <typename FormatContext>
  auto format(const QString& text, FormatContext& ctx) const
  {
    const QByteArray utf8 = text.toUtf8();
    return std::copy(utf8.constData(), utf8.constData() + utf8.size(), ctx.out());
  }
};

template <>
struct fmt::printf_formatter<QStringList>
{
  template <typename ParseContext>
  constexpr auto parse(ParseContext& ctx)
  {
    return ctx.begin();
  }
  template <typename FormatContext>
  auto format(const QStringList& list, FormatContext& ctx) const
  {
    const std::string text = toLogText(list);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

// Replaces the token after each occurrence of marker with 'x', at least count bytes of it (see
// Log.cpp for the exact run). The text keeps its length.
void maskAfterMarker(std::string& text, const std::string& marker, int count);
// Masks every secret in a line, as the log does with each line before it is written: the token
// after each name ending in "token" (any case, percent-encoded or not, quoted, in JSON, escaped
// JSON, headers, Qt's dumps), and the user and password of URLs. The text keeps its length.
void maskSecrets(std::string& text);

class LoggerLevel : public QObject
{
  Q_OBJECT
public:
  enum Level
  {
    Error = 0,
    Warning = 1,
    Info = 2,
    Debug = 3,
    VeryVerbose = 4
  };
  Q_ENUM(Level)
  using QObject::QObject;
};

class Logger : public QObject, public BaseLog, public Singleton<Logger>
{
  Q_OBJECT
public:
  void initialize(const std::string& name) { BaseLog::initialize(name); }
  void shutdown() { BaseLog::shutdown(); }
  void setLogLevel(LogLevel level) { BaseLog::setLogLevel(level); }

  static void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

public Q_SLOTS:
  // From QML: the level number is passed on as it is; the writer copes with unknown ones.
  void log(int level, const QString& message);

protected:
  void prepareLogDirectory() override;
  void configureLogging() override;
  void emptyHook() override;
  std::string logDirectory() override;
  int numericHook() override;
  std::string textHook() override;
  void writeStartBanner() override;
  void scrubSecrets(std::string& line) override;

private:
  friend class Singleton<Logger>;
  Logger();
};

template <typename... Args>
void logAt(Logger& logger, LogLevel level, fmt::string_view format, const Args&... args)
{
  logger.vPrintf(level, format, fmt::make_printf_args(args...));
}

template <typename... Args>
void logError(fmt::string_view format, const Args&... args)
{
  logAt(Logger::instance(), LogLevel::Error, format, args...);
}
template <typename... Args>
void logWarning(fmt::string_view format, const Args&... args)
{
  logAt(Logger::instance(), LogLevel::Warning, format, args...);
}
template <typename... Args>
void logInfo(fmt::string_view format, const Args&... args)
{
  logAt(Logger::instance(), LogLevel::Info, format, args...);
}
template <typename... Args>
void logDebug(fmt::string_view format, const Args&... args)
{
  logAt(Logger::instance(), LogLevel::Debug, format, args...);
}
template <typename... Args>
void logVerbose(fmt::string_view format, const Args&... args)
{
  logAt(Logger::instance(), LogLevel::VeryVerbose, format, args...);
}

void registerLoggerQmlTypes();
