#include "player/PlaybackAddress.h"

namespace
{
// The protocols playback may open, one per row; "" is a plain file name.
// clang-format off
const char* const allowedProtocols[] = {
  "",
  "file",
  "http",
  "https",
};
// clang-format on

bool isAsciiLetter(QChar c)
{
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isSchemeChar(QChar c)
{
  return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
         c == QLatin1Char('-') || c == QLatin1Char('.');
}

// The file name libmpv opens for a plain name or a file: URL ("file://" and the percent-decoded
// rest).
QString localFileName(const QString& address, const QString& protocol)
{
  if (protocol.isEmpty())
    return address;
  return QString::fromUtf8(QByteArray::fromPercentEncoding(address.mid(protocol.size() + 3).toUtf8()));
}
}  // namespace

QString playbackProtocol(const QString& address)
{
  const int end = address.indexOf(QLatin1String("://"));
  if (end < 1 || !isAsciiLetter(address.at(0)))
    return QString();
  for (int i = 1; i < end; ++i)
    if (!isSchemeChar(address.at(i)))
      return QString();
  return address.left(end).toLower();
}

bool isPlaybackAddress(const QString& address)
{
  // libmpv gets the text as a C string: what follows a NUL would not be what was checked.
  if (address.contains(QChar(0)))
    return false;
  const QString protocol = playbackProtocol(address);
  bool allowed = false;
  for (const char* row : allowedProtocols)
    allowed = allowed || protocol == QLatin1String(row);
  if (!allowed)
    return false;
  if (protocol == QLatin1String("http") || protocol == QLatin1String("https"))
    return true;
  // A local file named "-" is the program's standard input.
  const QString file = localFileName(address, protocol);
  return !file.isEmpty() && file != QLatin1String("-");
}
