#include "CodecArchive.h"

#include "LibraryState.h"

#include <QFile>
#include <QRandomGenerator>

#include <unzip.h>

#include <fcntl.h>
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

// The drivers whose file is named after a library name of its own (kind, driver, library); every
// other driver's file carries the driver's name.
struct RenamedDriver
{
  const char* kind;
  const char* driver;
  const char* library;
};
// clang-format off
constexpr RenamedDriver kRenamedDrivers[] = {
  {"decoder", "msmpeg4", "msmpeg4v3"},
  {"decoder", "idcinvideo", "idcin"},
  {"decoder", "iff", "iff_ilbm"},
  {"decoder", "roqvideo", "roq"},
  {"decoder", "smackvid", "smacker"},
  {"decoder", "camtasia", "tscc"},
  {"decoder", "ultimotion", "ulti"},
  {"decoder", "vqavideo", "vqa"},
  {"decoder", "g722", "adpcm_g722"},
  {"decoder", "g726", "adpcm_g726"},
  {"decoder", "g726le", "adpcm_g726le"},
  {"decoder", "atrac3plus", "atrac3p"},
  {"decoder", "real_144", "ra_144"},
  {"decoder", "real_288", "ra_288"},
};
// clang-format on

struct ZipCloser
{
  void operator()(void* zip) const { unzClose(zip); }
};
using Zip = std::unique_ptr<void, ZipCloser>;

// The archive's one entry as its central directory describes it.
struct Entry
{
  unz_file_info64 info{};
  std::string name;
};

// A name from the archive as it may stand in a log line: bytes outside printable ASCII as "?".
std::string printable(std::string text)
{
  for (char& c : text)
    if (c < 0x20 || c > 0x7e)
      c = '?';
  return text;
}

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

// The archive holds exactly one entry, with a name that C reads as Qt does; it is the current one.
bool readSoleEntry(void* zip, Entry& entry, std::string& error)
{
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry != 1)
  {
    error = "the archive must hold exactly one file";
    return false;
  }
  char name[256] = {};
  if (unzGoToFirstFile(zip) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &entry.info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
      entry.info.size_filename >= sizeof name)
  {
    error = "the archive's entry cannot be read";
    return false;
  }
  if (std::memchr(name, '\0', entry.info.size_filename))
  {
    error = "the archive's entry name holds a null byte";
    return false;
  }
  entry.name.assign(name, entry.info.size_filename);
  return true;
}

// The entry is the driver's file: its name, a plain unencrypted file, within the size allowed.
bool isDriverEntry(const Entry& entry, const std::string& fileName, std::string& error)
{
  if (entry.name != fileName)
    error = "the archive's entry \"" + printable(entry.name) + "\" is not " + fileName;
  else if (!isRegularEntry(entry.info) || (entry.info.flag & kFlagEncrypted) != 0)
    error = "the archive's entry is not a plain file";
  else if (entry.info.uncompressed_size > kMaxDriverBytes)
    error = "the driver is larger than allowed";
  return error.empty();
}

// The place is only ever renamed over, never opened: a link there would lead the write away.
bool noLinkInPlace(const OpenFolder& folder, const std::string& fileName, std::string& error)
{
  struct stat place = {};
  if (::fstatat(folder.fd(), fileName.c_str(), &place, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(place.st_mode))
  {
    error = "cannot write " + folder.path() + "/" + fileName + ": a link stands in its place";
    return false;
  }
  return true;
}

// The driver's file while it is written: under a fresh hidden name in the folder, renamed over its
// place by commit, removed when dropped before that.
class PendingFile
{
public:
  PendingFile(const OpenFolder& folder, std::string fileName)
    : m_folder(folder), m_fileName(std::move(fileName)), m_shownPath(folder.path() + "/" + m_fileName)
  {
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile()
  {
    if (m_fd >= 0)
      ::close(m_fd);
    if (!m_tempName.empty())
      ::unlinkat(m_folder.fd(), m_tempName.c_str(), 0);
  }

  bool create(std::string& error)
  {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 32; ++attempt)
    {
      std::string name = "." + m_fileName + ".";
      for (int i = 0; i < 6; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
      m_fd = ::openat(m_folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (m_fd >= 0)
      {
        m_tempName = std::move(name);
        return true;
      }
      if (errno != EEXIST)
        break;
    }
    error = "cannot write in " + m_folder.path() + ": " + std::strerror(errno);
    return false;
  }

  bool write(const char* data, std::size_t size, std::string& error)
  {
    while (size > 0)
    {
      const ssize_t n = ::write(m_fd, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return failed(error);
      data += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // On the disk, readable by FFmpeg, and in its place.
  bool commit(std::string& error)
  {
    if (::fsync(m_fd) != 0 || ::fchmod(m_fd, 0644) != 0)
      return failed(error);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
      return failed(error);
    // renameat replaces whatever now stands at the place itself, a link included, and follows none.
    if (::renameat(m_folder.fd(), m_tempName.c_str(), m_folder.fd(), m_fileName.c_str()) != 0)
      return failed(error);
    m_tempName.clear();
    return true;
  }

  const std::string& shownPath() const { return m_shownPath; }

private:
  bool failed(std::string& error) const
  {
    error = "cannot write " + m_shownPath + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }

  const OpenFolder& m_folder;
  const std::string m_fileName;
  const std::string m_shownPath;
  std::string m_tempName;  // empty once renamed into place, or when never made
  int m_fd = -1;
};

// Unpacks the current entry into the file, holding it to its declared size and CRC.
bool unpackEntry(void* zip, const Entry& entry, PendingFile& file, std::string& error)
{
  if (unzOpenCurrentFile(zip) != UNZ_OK)
  {
    error = "the archive's entry cannot be unpacked";
    return false;
  }
  std::uint64_t total = 0;
  char buffer[64 * 1024];
  for (;;)
  {
    const int n = unzReadCurrentFile(zip, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0)
      error = "the archive's entry is damaged";
    else if ((total += std::uint64_t(n)) > kMaxDriverBytes)
      error = "the driver is larger than allowed";
    else
      file.write(buffer, std::size_t(n), error);
    if (!error.empty())
    {
      unzCloseCurrentFile(zip);
      return false;
    }
  }
  // minizip compares the CRC only when the entry was read to its declared end.
  if (total != entry.info.uncompressed_size)
  {
    unzCloseCurrentFile(zip);
    error = "the archive's entry does not hold its declared size";
    return false;
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK)
  {
    error = "the archive's entry fails its CRC check";
    return false;
  }
  return true;
}
}  // namespace

std::string driverFileName(const std::string& driver, const std::string& kind)
{
  std::string library = driver;
  for (const RenamedDriver& renamed : kRenamedDrivers)
  {
    if (kind == renamed.kind && driver == renamed.driver)
      library = renamed.library;
  }
  return "lib" + library + "_" + kind + ".dylib";
}

bool installDriver(const QString& archivePath, const OpenFolder& codecsDir, const std::string& driver,
                   const std::string& kind, std::string& installedPath, std::string& error)
{
  const std::string fileName = driverFileName(driver, kind);
  const Zip zip(unzOpen64(QFile::encodeName(archivePath).constData()));
  if (!zip)
  {
    error = "the download is not a zip archive";
    return false;
  }
  Entry entry;
  if (!readSoleEntry(zip.get(), entry, error) || !isDriverEntry(entry, fileName, error) ||
      !noLinkInPlace(codecsDir, fileName, error))
    return false;
  PendingFile file(codecsDir, fileName);
  if (!file.create(error) || !unpackEntry(zip.get(), entry, file, error) || !file.commit(error))
    return false;
  installedPath = file.shownPath();
  return true;
}
}  // namespace mediaserver
