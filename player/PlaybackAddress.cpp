#include "player/PlaybackAddress.h"

#include <QDir>
#include <QFileInfo>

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
// The folders whose files are descriptors, memory, the environment or devices, never media: a
// file named in one, or whose real path lies in one, is refused. One per row.
const char* const refusedFolders[] = {
  "/proc",
  "/dev",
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

bool inRefusedFolder(const QString& path)
{
  for (const char* folder : refusedFolders)
  {
    const QLatin1String root(folder);
    if (path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/')))
      return true;
  }
  return false;
}

// A regular file once every link is followed, outside the refused folders both as written and
// as its real path. A name that is not there at all (not even a link) is left to libmpv, whose
// open then fails as for any missing file; its folder's real path must lie outside them too.
bool isPlayableFile(const QString& name)
{
  const QFileInfo info(name);
  if (inRefusedFolder(QDir::cleanPath(info.absoluteFilePath())))
    return false;
  const QString real = info.canonicalFilePath();
  if (!real.isEmpty())
    return !inRefusedFolder(real) && QFileInfo(real).isFile();
  // No real path: a link that leads nowhere, or a descriptor of a pipe or a socket.
  if (info.isSymLink() || info.exists())
    return false;
  return !inRefusedFolder(QFileInfo(info.absolutePath()).canonicalFilePath());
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
  // libmpv gets the text as a C string: what follows a NUL would not be what was checked. No
  // address needs a line break, and one splits the address across lines of the log.
  if (address.contains(QChar(0)) || address.contains(QLatin1Char('\r')) || address.contains(QLatin1Char('\n')))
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
  return !file.isEmpty() && file != QLatin1String("-") && isPlayableFile(file);
}
