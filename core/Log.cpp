#include "core/Log.h"

#include "core/Paths.h"

#include <QDir>
#include <QMetaType>
#include <QQmlEngine>
#include <QSysInfo>
#include <QtQml>

#include <algorithm>
#include <array>

std::string toLogText(const QString& text)
{
  return text.toStdString();
}

std::string toLogText(const QStringList& list)
{
  std::string out = "[";
  for (int i = 0; i < list.size(); ++i)
  {
    if (i > 0)
      out += ',';
    out += '"';
    out += list[i].toStdString();
    out += '"';
  }
  out += ']';
  return out;
}

std::ostream& operator<<(std::ostream& out, const QString& text)
{
  return out << toLogText(text);
}

std::ostream& operator<<(std::ostream& out, const QStringList& list)
{
  return out << toLogText(list);
}

namespace
{
// A token ends at one of these, or at the end of the line.
bool endsToken(char c)
{
  switch (c)
  {
    case '&': case '"': case '\'': case ' ': case '\t': case ',': case ';': case '<':
    case '\r': case '\n':
      return true;
    default:
      return false;
  }
}

bool isUtf8Continuation(char c)
{
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

// Masks, after each occurrence of the marker (then any blanks and one opening quote), the whole
// token up to its delimiter and never fewer than count bytes (fewer only at the end of the text).
// The text keeps its length: each masked byte becomes one 'x'; a multi-byte character at the end
// of the run is masked whole.
void maskAfterMarker(std::string& text, const std::string& marker, int count)
{
  if (marker.empty())
    return;
  const size_t minimum = size_t(std::max(count, 0));
  size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string::npos)
  {
    size_t start = pos + marker.size();
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
      ++start;
    if (start < text.size() && (text[start] == '\'' || text[start] == '"'))
      ++start;
    size_t end = start;
    while (end < text.size() && !endsToken(text[end]))
      ++end;
    end = std::max(end, std::min(text.size(), start + minimum));
    while (end < text.size() && isUtf8Continuation(text[end]))
      ++end;
    std::fill(text.begin() + long(start), text.begin() + long(end), 'x');
    pos = end;
  }
}

Logger::Logger()
{
  qRegisterMetaType<LogLevel>("LogLevel");
}

void Logger::log(int level, const QString& message)
{
  logAt(*this, LogLevel(level), "%s", message);
}

void Logger::handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  QString prefix;
  if (context.line != 0)
    // One pass over the pattern: a '%' in the file or function name stays as it is.
    prefix = QStringLiteral("%1:%2:%3: ")
               .arg(QString::fromUtf8(context.file ? context.file : ""), QString::number(context.line),
                    QString::fromUtf8(context.function ? context.function : ""));

  LogLevel level = LogLevel::Debug;
  switch (type)
  {
    case QtDebugMsg: level = LogLevel::Debug; break;
    case QtWarningMsg: level = LogLevel::Warning; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = LogLevel::Error; break;
    case QtInfoMsg: level = LogLevel::Info; break;
  }
  logAt(Logger::instance(), level, "%s", prefix + message);
}

void Logger::prepareLogDirectory()
{
  const QString dir = logDir();
  if (!QDir(dir).exists())
    QDir().mkpath(dir);
}

void Logger::configureLogging()
{
  BaseLog::setLogLevel(LogLevel::Debug);
  qInstallMessageHandler(&Logger::handleQtMessage);
}

void Logger::emptyHook() {}

std::string Logger::logDirectory()
{
  return logDir().toStdString();
}

int Logger::numericHook()
{
  return 5;
}

std::string Logger::textHook()
{
  return std::string();
}

void Logger::writeStartBanner()
{
  logAt(*this, LogLevel::Info, "Starting %s version: %s", "Dorv Taldo", DORV_VERSION_STRING);
  logAt(*this, LogLevel::Info, "Running on: %s [%s] %s", QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
        QSysInfo::currentCpuArchitecture());
  logAt(*this, LogLevel::Info, "Happy Dorving!");
}

void Logger::scrubSecrets(std::string& line)
{
  // The query forms first, then the same names as JSON members and as an HTTP header.
  static const std::array<const char*, 8> markers = {
    "X-Dorv-Token=",
    "X-Dorv-Token%3D",
    "auth_token=",
    "authenticationToken=\"",
    "token=",
    "\"X-Dorv-Token\":",
    "X-Dorv-Token:",
    "\"authenticationToken\":",
  };
  for (const char* marker : markers)
    maskAfterMarker(line, marker, 20);
}

ScopedLogContext::ScopedLogContext(const std::string& name) : m_count(0)
{
  auto& stack = BaseLog::GetContextStack();
  const bool repeated = std::find(stack.begin(), stack.end(), name) != stack.end();
  stack.push_back(repeated ? std::string() : name);
  ++m_count;
}

namespace
{
QObject* loggerSingletonProvider(QQmlEngine*, QJSEngine*)
{
  QQmlEngine::setObjectOwnership(&Logger::instance(), QQmlEngine::CppOwnership);
  return &Logger::instance();
}
}  // namespace

void registerLoggerQmlTypes()
{
  qmlRegisterSingletonType<Logger>("Dorv", 1, 0, "Logger", &loggerSingletonProvider);
  qmlRegisterType<LoggerLevel>("Dorv", 1, 0, "LoggerLevel");
}
