#include "core/Log.h"

#include "core/Paths.h"

#include <QDir>
#include <QMetaType>
#include <QQmlEngine>
#include <QSysInfo>
#include <QtQml>

#include <algorithm>
#include <string_view>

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
    case '&':
    case '"':
    case '\'':
    case ' ':
    case '\t':
    case ',':
    case ';':
    case '<':
    case '\r':
    case '\n':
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

namespace
{
char lower(char c)
{
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

int hexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The character at pos, literal or percent-encoded once ("%3D") or twice ("%253D"); 0 when the
// text ends there. length is how many bytes it takes.
char decodedAt(const std::string& text, size_t pos, size_t& length)
{
  if (pos >= text.size())
  {
    length = 0;
    return 0;
  }
  length = 1;
  if (text[pos] != '%')
    return text[pos];
  size_t digits = pos + 1;
  if (text.compare(digits, 2, "25") == 0 && digits + 4 <= text.size() && hexValue(text[digits + 2]) >= 0 &&
      hexValue(text[digits + 3]) >= 0)
    digits += 2;
  if (digits + 2 > text.size())
    return '%';
  const int high = hexValue(text[digits]);
  const int low = hexValue(text[digits + 1]);
  if (high < 0 || low < 0)
    return '%';
  length = digits + 2 - pos;
  return char(high * 16 + low);
}

// Whether the text at pos spells word (lower-case), in any case and encoding; end is where it stops.
bool spells(const std::string& text, size_t pos, std::string_view word, size_t& end)
{
  for (char wanted : word)
  {
    size_t length = 0;
    if (lower(decodedAt(text, pos, length)) != wanted || length == 0)
      return false;
    pos += length;
  }
  end = pos;
  return true;
}

// One of the quotes around a name or a value: ", ', or \" of escaped JSON.
size_t quoteAt(const std::string& text, size_t pos)
{
  size_t end = 0;
  if (spells(text, pos, "\\\"", end) || spells(text, pos, "\"", end) || spells(text, pos, "'", end))
    return end - pos;
  return 0;
}

size_t skipBlanks(const std::string& text, size_t pos)
{
  size_t length = 0;
  for (char c = decodedAt(text, pos, length); c == ' ' || c == '\t'; c = decodedAt(text, pos, length))
    pos += length;
  return pos;
}

// Where the secret after "token" at end begins: the name may close a quote, blanks may stand
// around "=" or ":", and a quoted name may be followed by "," as in Qt's dumps of pairs and maps
// (with the value inside "QVariant(QString, ...)"). npos when no value follows.
size_t secretStart(const std::string& text, size_t end)
{
  const size_t closing = quoteAt(text, end);
  size_t pos = skipBlanks(text, end + closing);
  size_t length = 0;
  const char separator = decodedAt(text, pos, length);
  if (!(separator == '=' || separator == ':' || (separator == ',' && closing > 0)))
    return std::string::npos;
  pos = skipBlanks(text, pos + length);
  if (text.compare(pos, 9, "QVariant(") == 0)
  {
    const size_t comma = text.find(',', pos);
    if (comma == std::string::npos || comma - pos > 40)
      return std::string::npos;
    pos = skipBlanks(text, comma + 1);
  }
  return pos + quoteAt(text, pos);
}

// Masks from start to the end of the token, and at least minimum bytes. A line break inside the
// message does not end the token: the part after it is masked too, and the break stays.
size_t maskToken(std::string& text, size_t start, size_t minimum)
{
  size_t pos = start;
  size_t masked = 0;
  while (pos < text.size())
  {
    const char c = text[pos];
    if (c == '\n' || c == '\r')
    {
      ++pos;
      continue;
    }
    if (endsToken(c) || c == '\\')
    {
      if (masked >= minimum)
        break;
    }
    text[pos++] = 'x';
    ++masked;
  }
  while (pos < text.size() && isUtf8Continuation(text[pos]))
    text[pos++] = 'x';
  return pos;
}

// "scheme://user:password@host": the user and the password.
void maskUrlCredentials(std::string& text)
{
  for (size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos))
  {
    pos += 3;
    const size_t end = text.find_first_of("@/?#\"'<> \t\r\n", pos);
    if (end == std::string::npos || text[end] != '@')
      continue;
    for (size_t i = pos; i < end; ++i)
      if (text[i] != ':')
        text[i] = 'x';
    pos = end;
  }
}
}  // namespace

// Every secret the program handles is named "...token" ("X-Dorv-Token", "auth_token",
// "authenticationToken", "token"): the value after such a name is masked in whatever shape the
// name and its value are written.
void maskSecrets(std::string& text)
{
  constexpr size_t kMinimum = 20;
  size_t pos = 0;
  while (pos < text.size())
  {
    const size_t candidate = text.find_first_of("tT%", pos);
    if (candidate == std::string::npos)
      break;
    size_t end = 0;
    const size_t start = spells(text, candidate, "token", end) ? secretStart(text, end) : std::string::npos;
    if (start == std::string::npos)
    {
      pos = candidate + 1;
      continue;
    }
    pos = maskToken(text, start, kMinimum);
  }
  maskUrlCredentials(text);
}

Logger::Logger()
{
  qRegisterMetaType<LogLevel>("LogLevel");
  // Qt's messages go through the masking from the start, also those that reach stderr before
  // initialize.
  qInstallMessageHandler(&Logger::handleQtMessage);
}

void Logger::log(int level, const QString& message)
{
  logAt(*this, LogLevel(level), "%s", message);
}

namespace
{
// The web channel's warning about a call argument of the wrong type quotes the argument, which
// may be a token the page passed in the wrong shape: only the target type is kept.
QString withoutArgumentValue(const QString& message)
{
  static const QString kLead = QStringLiteral("Could not convert argument ");
  static const QString kTarget = QStringLiteral(" to target type ");
  if (!message.startsWith(kLead))
    return message;
  const int target = message.lastIndexOf(kTarget);
  if (target < 0)
    return kLead + QStringLiteral("(value not logged)");
  return kLead + QStringLiteral("(value not logged)") + message.mid(target);
}
}  // namespace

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
    case QtDebugMsg:
      level = LogLevel::Debug;
      break;
    case QtWarningMsg:
      level = LogLevel::Warning;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = LogLevel::Error;
      break;
    case QtInfoMsg:
      level = LogLevel::Info;
      break;
  }
  logAt(Logger::instance(), level, "%s", prefix + withoutArgumentValue(message));
}

void Logger::prepareLogDirectory()
{
  // The log may quote what the page sends: the folder is the user's alone.
  makePrivateFolder(logDir());
}

void Logger::configureLogging()
{
  BaseLog::setLogLevel(LogLevel::Debug);
  qInstallMessageHandler(&Logger::handleQtMessage);
}

void Logger::emptyHook()
{
}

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
  maskSecrets(line);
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
