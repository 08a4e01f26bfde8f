#include "CodecArchive.h"

#include <QFile>
#include <QTemporaryFile>

#include <unzip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace mediaserver
{
namespace
{
constexpr unsigned kHostUnix = 3;  // "version made by" high byte of archives made on Unix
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

// A name from the archive as it may stand in a log line: bytes outside printable ASCII as "?".
std::string printable(std::string text)
{
  for (char& c : text)
    if (c < 0x20 || c > 0x7e)
      c = '?';
  return text;
}
}  // namespace

bool installDriver(const QString& archivePath, const QString& codecsDir, const std::string& driver,
                   const std::string& kind, QString& installedPath, std::string& error)
{
  const std::string expected = "lib" + driver + "_" + kind + ".dylib";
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
  if (std::memchr(name, '\0', info.size_filename))
  {
    error = "the archive's entry name holds a null byte";
    return false;
  }
  const std::string entryName(name, info.size_filename);
  if (entryName != expected)
  {
    error = "the archive's entry \"" + printable(entryName) + "\" is not " + expected;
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

  // The place is only ever renamed over, never opened: a link there would lead the write away.
  const QString path = codecsDir + "/" + QString::fromStdString(expected);
  const std::string shownPath = path.toStdString();
  struct stat place = {};
  if (::lstat(QFile::encodeName(path).constData(), &place) == 0 && S_ISLNK(place.st_mode))
  {
    error = "cannot write " + shownPath + ": a link stands in its place";
    return false;
  }
  QTemporaryFile file(codecsDir + "/." + QString::fromStdString(expected) + ".XXXXXX");
  if (!file.open())
  {
    error = "cannot write in " + codecsDir.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
  {
    error = "the archive's entry cannot be unpacked";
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
      error = "cannot write " + shownPath + ": " + file.errorString().toStdString();
    if (!error.empty())
    {
      unzCloseCurrentFile(zip.get());
      return false;
    }
  }
  // minizip compares the CRC only when the entry was read to its declared end.
  if (total != info.uncompressed_size)
  {
    unzCloseCurrentFile(zip.get());
    error = "the archive's entry does not hold its declared size";
    return false;
  }
  if (unzCloseCurrentFile(zip.get()) != UNZ_OK)
  {
    error = "the archive's entry fails its CRC check";
    return false;
  }
  if (!file.flush())
  {
    error = "cannot write " + shownPath + ": " + file.errorString().toStdString();
    return false;
  }
  if (::fsync(file.handle()) != 0 || ::fchmod(file.handle(), 0644) != 0)
  {
    error = "cannot write " + shownPath + ": " + std::strerror(errno);
    return false;
  }
  // rename replaces whatever now stands at the place itself, a link included, and follows none.
  if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
  {
    error = "cannot write " + shownPath + ": " + std::strerror(errno);
    return false;
  }
  file.setAutoRemove(false);
  installedPath = path;
  return true;
}
}  // namespace mediaserver
