#include "cdm/CdmInstall.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

#include <charconv>

namespace
{
constexpr uint64_t kInterfaceNumber = 10;

const char kNotOwnedAlone[] = "%s is not this user's alone: no module is looked for or installed there.";
const char kMissing[] = "%s is missing: no module is looked for or installed there.";

// Logs why the folder at path is not used, from the errno its open left: one that has gone
// (ENOENT) is missing, not another account's.
void logUnusableFolder(const QString& path, int error)
{
  logWarning(error == ENOENT ? kMissing : kNotOwnedAlone, path);
}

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

CdmInstallFolder openCdmInstallFolder()
{
  const QDir cache = cacheDirectory();
  Descriptor cacheFolder = openOwnedRoot(cacheDir());
  if (!cacheFolder.isValid())
  {
    if (errno != ENOENT)
      logWarning(kNotOwnedAlone, cache.absolutePath());
    return {};
  }
  const QString widevine = cache.absoluteFilePath(QStringLiteral("Widevine"));
  // Looked at itself, not through a link: only a folder of its own counts. A link there would
  // lead the installation, and the search, out of the cache folder.
  struct stat info = {};
  if (::fstatat(cacheFolder.get(), "Widevine", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
  {
    Descriptor folder = openOwnedFolderAt(cacheFolder.get(), "Widevine");
    if (!folder.isValid())
    {
      logUnusableFolder(widevine, errno);
      return {};
    }
    return {widevine, std::move(folder)};
  }
  if (S_ISLNK(info.st_mode))
    logWarning("%s is a link, not a folder: the module is looked for and installed in %s.", widevine,
               cache.absolutePath());
  return {cache.absolutePath(), std::move(cacheFolder)};
}

QString cdmInstallDir()
{
  return openCdmInstallFolder().path;
}

InstalledCdm findInstalledCdm()
{
  return findInstalledCdm(openCdmInstallFolder());
}

InstalledCdm findInstalledCdm(const CdmInstallFolder& installFolder)
{
  InstalledCdm best;
  if (!installFolder.descriptor.isValid())
    return best;
  const QDir dir(installFolder.path);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
  {
    const CdmVersion version = cdmVersionFromFolderName(entry.fileName());
    if (!version.valid || version <= best.version)
      continue;
    const Descriptor folder = openOwnedFolderAt(installFolder.descriptor.get(), QFile::encodeName(entry.fileName()));
    if (!folder.isValid())
    {
      const int error = errno;
      logUnusableFolder(entry.absoluteFilePath(), error);
      continue;
    }
    // A folder without the module as a regular file is no installation (a symbolic link to one
    // is followed, as loading it would be).
    struct stat module = {};
    if (::fstatat(folder.get(), kCdmModuleFileName, &module, 0) != 0 || !S_ISREG(module.st_mode))
      continue;
    if (!isOwnedAlone(module))
    {
      logWarning(kNotOwnedAlone, QDir(entry.absoluteFilePath()).filePath(QString::fromLatin1(kCdmModuleFileName)));
      continue;
    }
    best = {entry.absoluteFilePath(), version};
  }
  return best;
}
