#include "CodecArchive.h"

#include <QRegularExpression>
#include <QSaveFile>

#include <unzip.h>

#include <sys/stat.h>

#include <memory>

namespace mediaserver
{
namespace
{
constexpr unsigned kHostUnix = 3;        // "version made by" high byte of archives made on Unix
constexpr unsigned long kDosDirectory = 0x10;
constexpr unsigned kFlagEncrypted = 0x1;

struct ZipCloser
{
  void operator()(void* zip) const { unzClose(zip); }
};

// Whether the entry is a plain file: no folder, symlink or device by its Unix mode or DOS flags.
bool isRegularEntry(const unz_file_info64& info)
{
  if ((info.version >> 8) == kHostUnix)
  {
    const unsigned mode = unsigned(info.external_fa >> 16) & S_IFMT;
    if (mode != 0 && mode != S_IFREG)
      return false;
  }
  return (info.external_fa & kDosDirectory) == 0;
}
}  // namespace

bool installDriver(const QString& archivePath, const QString& codecsDir, const std::string& kind,
                   QString& installedPath, std::string& error)
{
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(archivePath.toUtf8().constData()));
  if (!zip)
  {
    error = "the download is not a zip archive";
    return false;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry != 1)
  {
    error = "the archive must hold exactly one file";
    return false;
  }
  if (unzGoToFirstFile(zip.get()) != UNZ_OK)
  {
    error = "the archive's entry cannot be read";
    return false;
  }
  unz_file_info64 info{};
  char name[256] = {};
  if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.size_filename >= sizeof name)
  {
    error = "the archive's entry cannot be read";
    return false;
  }
  const QString entryName = QString::fromUtf8(name);
  static const QRegularExpression pattern("^lib[A-Za-z0-9_-]+_(decoder|encoder)\\.dylib$");
  const QRegularExpressionMatch match = pattern.match(entryName);
  if (!match.hasMatch() || match.captured(1).toStdString() != kind)
  {
    error = "the archive's entry \"" + std::string(name) + "\" is not a " + kind + " driver";
    return false;
  }
  if (!isRegularEntry(info) || (info.flag & kFlagEncrypted) != 0)
  {
    error = "the archive's entry is not a plain file";
    return false;
  }
  if (info.uncompressed_size > kMaxDriverBytes)
  {
    error = "the driver is larger than allowed";
    return false;
  }
  if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
  {
    error = "the archive's entry cannot be unpacked";
    return false;
  }

  const QString path = codecsDir + "/" + entryName;
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly))
  {
    unzCloseCurrentFile(zip.get());
    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  std::uint64_t total = 0;
  char buffer[64 * 1024];
  for (;;)
  {
    const int n = unzReadCurrentFile(zip.get(), buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0)
      error = "the archive's entry is damaged";
    else if ((total += std::uint64_t(n)) > kMaxDriverBytes)
      error = "the driver is larger than allowed";
    else if (file.write(buffer, n) != n)
      error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    if (!error.empty())
    {
      unzCloseCurrentFile(zip.get());
      file.cancelWriting();
      return false;
    }
  }
  if (unzCloseCurrentFile(zip.get()) != UNZ_OK)
  {
    file.cancelWriting();
    error = "the archive's entry fails its CRC check";
    return false;
  }
  if (!file.commit())
  {
    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  installedPath = path;
  return true;
}
}  // namespace mediaserver
