#include "cdm/CdmInstall.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <charconv>

namespace
{
constexpr uint64_t kInterfaceNumber = 10;

// A whole decimal number: digits only, no sign, fitting 64 bits.
bool parseNumber(QStringView text, uint64_t& value)
{
  if (text.isEmpty() || text.size() > 20)
    return false;
  char digits[21];
  for (qsizetype i = 0; i < text.size(); ++i)
  {
    const QChar c = text[i];
    if (c < u'0' || c > u'9')
      return false;
    digits[i] = char(c.unicode());
  }
  const auto [end, error] = std::from_chars(digits, digits + text.size(), value);
  return error == std::errc() && end == digits + text.size();
}
}  // namespace

CdmVersion cdmVersionFromText(QStringView text)
{
  std::array<uint64_t, 4> parsed{};
  qsizetype start = 0;
  for (int i = 0; i < 4; ++i)
  {
    const qsizetype dot = i < 3 ? text.indexOf(u'.', start) : text.size();
    if (dot < 0 || !parseNumber(text.mid(start, dot - start), parsed[i]))
      return {};
    start = dot + 1;
  }
  if (parsed[1] != kInterfaceNumber)
    return {};
  return {true, {parsed[0], parsed[2], parsed[3]}};
}

CdmVersion cdmVersionFromFolderName(QStringView name)
{
  const QString suffix = QString::fromLatin1(kCdmVersionFolderSuffix);
  if (!name.endsWith(suffix))
    return {};
  return cdmVersionFromText(name.chopped(suffix.size()));
}

QString cdmInstallDir()
{
  const QDir cache = cacheDirectory();
  const QString widevine = cache.absoluteFilePath(QStringLiteral("Widevine"));
  // Looked at itself, not through a link: only a folder of its own counts. A link there would
  // lead the installation, and the search, out of the cache folder.
  struct stat info
  {
  };
  if (::lstat(QFile::encodeName(widevine).constData(), &info) != 0)
    return cache.absolutePath();
  if (S_ISDIR(info.st_mode))
    return widevine;
  if (S_ISLNK(info.st_mode))
    logWarning("%s is a link, not a folder: the module is looked for and installed in %s.", widevine,
               cache.absolutePath());
  return cache.absolutePath();
}

InstalledCdm findInstalledCdm()
{
  InstalledCdm best;
  const QDir dir(cdmInstallDir());
  const QString module = QString::fromLatin1(kCdmModuleFileName);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
  {
    const CdmVersion version = cdmVersionFromFolderName(entry.fileName());
    if (!version.valid || version <= best.version)
      continue;
    // A folder without the module as a regular file is no installation (a symbolic link to one
    // is followed, as loading it would be).
    const QFileInfo file(QDir(entry.absoluteFilePath()).filePath(module));
    if (!file.isFile())
      continue;
    best = {entry.absoluteFilePath(), version};
  }
  return best;
}
