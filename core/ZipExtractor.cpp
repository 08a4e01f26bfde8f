#include "core/ZipExtractor.h"

#include "core/Log.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <unzip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
constexpr std::size_t nameBufferSize = 256;
constexpr int readChunk = 4096;
constexpr unsigned long unixHost = 3;

// minizip's open function: a stream on a duplicate of the source's descriptor, so that closing
// the archive never closes the caller's device.
voidpf openDuplicate(voidpf opaque, const void* /*label*/, int mode)
{
  const int descriptor = ::dup(*static_cast<const int*>(opaque));
  if (descriptor < 0)
    return nullptr;
  const char* streamMode = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
    streamMode = "rb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    streamMode = "r+b";
  else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
    streamMode = "wb";
  FILE* stream = streamMode ? ::fdopen(descriptor, streamMode) : nullptr;
  if (!stream)
  {
    ::close(descriptor);
    return nullptr;
  }
  return stream;
}

// Why a name must not be unpacked, or an empty text when it may.
QString refusalReason(const QString& name)
{
  if (name.isEmpty())
    return QStringLiteral("empty name");
  if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
      (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()))
    return QStringLiteral("absolute name");
  const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  if (parts.contains(QStringLiteral("..")))
    return QStringLiteral("parent-folder component");
  return QString();
}

bool isSymlink(const unz_file_info64& info)
{
  return (info.version >> 8) == unixHost && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The size of an entry's record in the central directory: the fixed part, then its name, extra
// field and comment.
constexpr ZPOS64_T centralRecordSize = 46;

// An archive of no entries: nothing but an end record (and its comment) that counts none.
bool isEmptyArchive(int descriptor)
{
  struct stat status = {};
  std::array<unsigned char, 22> record{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 ||
      ::pread(descriptor, record.data(), record.size(), 0) != ssize_t(record.size()))
    return false;
  const auto word = [&](int at) { return unsigned(record[size_t(at)]) | unsigned(record[size_t(at) + 1]) << 8; };
  return std::memcmp(record.data(), "PK\x05\x06", 4) == 0 && word(8) == 0 && word(10) == 0 &&
         status.st_size == off_t(record.size() + word(20));
}

bool isLink(const QString& path)
{
  struct stat status = {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}
}  // namespace

ZipExtractor::ZipExtractor(const QDir& destination, QFileDevice& source) : ZipExtractor(destination, source, Limits())
{
}

ZipExtractor::ZipExtractor(const QDir& destination, QFileDevice& source, Limits limits)
  : m_destination(destination), m_limits(limits), m_sourceDescriptor(source.handle())
{
  // What the caller wrote through the device must be in the file before it is read directly.
  if (source.isWritable())
    source.flush();
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &openDuplicate;
  functions.opaque = &m_sourceDescriptor;
  if (m_sourceDescriptor >= 0)
    m_zip = unzOpen2_64("vfile", &functions);
}

ZipExtractor::~ZipExtractor()
{
  if (m_zip)
    unzClose(m_zip);
}

bool ZipExtractor::extractAll()
{
  m_entries.clear();
  const QString destination = m_destination.absolutePath();
  if (!QFileInfo(destination).isDir())
  {
    logWarning("[Zip] The destination %s is not a folder", destination);
    return false;
  }
  // The archive is unpacked beside the destination first and moved in only when it is whole.
  QTemporaryDir staging(
    QStringLiteral("%1/.%2.unzip-XXXXXX").arg(QFileInfo(destination).path(), QFileInfo(destination).fileName()));
  if (!staging.isValid())
  {
    logWarning("[Zip] Cannot create a folder beside %s: %s", destination, staging.errorString());
    return false;
  }
  m_staging = staging.path();
  const bool ok = extractEntries() && moveIn();
  m_staging.clear();
  m_entries.clear();
  return ok;
}

bool ZipExtractor::extractEntries()
{
  if (!m_zip)
  {
    // minizip cannot open an archive whose end record stands at its very start.
    if (isEmptyArchive(m_sourceDescriptor))
      return true;
    logWarning("[Zip] Cannot open the archive");
    return false;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(m_zip, &global) != UNZ_OK)
  {
    logWarning("[Zip] Cannot read the archive's global information");
    return false;
  }
  if (global.number_entry > m_limits.maxEntries)
  {
    logWarning("[Zip] The archive has %d entries, more than %d", qulonglong(global.number_entry),
               qulonglong(m_limits.maxEntries));
    return false;
  }
  if (unzGoToFirstFile(m_zip) != UNZ_OK)
  {
    // An archive of no entries holds nothing to unpack.
    if (global.number_entry == 0)
      return true;
    logWarning("[Zip] The archive has no first entry");
    return false;
  }

  // The walk follows the central directory record by record: the count in the end record may
  // lie either way, and minizip's own walk would stop where that count says.
  std::uint64_t totalBytes = 0;
  for (std::uint64_t index = 0;; ++index)
  {
    if (index >= m_limits.maxEntries)
    {
      logWarning("[Zip] The archive has more than %d entries", qulonglong(m_limits.maxEntries));
      return false;
    }
    unz_file_info64 info{};
    if (!extractCurrent(totalBytes, info))
      return false;
    unz64_file_pos position{};
    if (unzGetFilePos64(m_zip, &position) != UNZ_OK)
    {
      logWarning("[Zip] Cannot read the position of entry %d", qulonglong(index));
      return false;
    }
    position.pos_in_zip_directory +=
      centralRecordSize + info.size_filename + info.size_file_extra + info.size_file_comment;
    position.num_of_file = index + 1;
    if (unzGoToFilePos64(m_zip, &position) != UNZ_OK)
    {
      // No record follows: the central directory ends here.
      if (index + 1 >= global.number_entry)
        return true;
      logWarning("[Zip] Cannot move to entry %d of the %d the archive counts", qulonglong(index + 1),
                 qulonglong(global.number_entry));
      return false;
    }
    if (index + 1 == global.number_entry)
      logWarning("[Zip] The archive counts %d entries but holds more", qulonglong(global.number_entry));
  }
}

bool ZipExtractor::extractCurrent(std::uint64_t& totalBytes, unz_file_info64& info)
{
  std::array<char, nameBufferSize> buffer{};
  if (unzGetCurrentFileInfo64(m_zip, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
  {
    logWarning("[Zip] Cannot read an entry's information");
    return false;
  }
  // minizip leaves a name that fills the buffer unterminated.
  if (info.size_filename >= buffer.size())
  {
    logWarning("[Zip] Refusing an entry whose name has %d bytes", qulonglong(info.size_filename));
    return false;
  }
  if (std::memchr(buffer.data(), '\0', info.size_filename))
  {
    logWarning("[Zip] Refusing an entry whose name holds a null byte");
    return false;
  }
  const QString name = QString::fromUtf8(buffer.data(), int(info.size_filename));
  const QString reason = refusalReason(name);
  if (!reason.isEmpty())
  {
    logWarning("[Zip] Refusing entry %s: %s", name, reason);
    return false;
  }
  if (isSymlink(info))
  {
    logWarning("[Zip] Skipping symbolic link entry %s", name);
    return true;
  }
  if (info.uncompressed_size > m_limits.maxTotalBytes - totalBytes)
  {
    logWarning("[Zip] Entry %s would unpack beyond %d bytes", name, qulonglong(m_limits.maxTotalBytes));
    return false;
  }

  if (unzOpenCurrentFile(m_zip) != UNZ_OK)
  {
    logWarning("[Zip] Cannot open entry %s", name);
    return false;
  }
  const int slash = name.lastIndexOf(QLatin1Char('/'));
  const bool folder = name.endsWith(QLatin1Char('/'));
  bool ok = slash < 0 || createFolders(name.left(slash));
  if (ok && !folder)
    ok = writeCurrentFile(name, info.uncompressed_size, totalBytes);
  // A name the archive repeats is unpacked again over the first; it moves in once.
  const Entry entry{folder ? name.left(slash) : name, folder};
  if (ok && std::none_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry& e) { return e.name == entry.name; }))
    m_entries.append(entry);
  const int closed = unzCloseCurrentFile(m_zip);
  if (ok && closed != UNZ_OK)
  {
    logWarning("[Zip] Entry %s is damaged (%d)", name, closed);
    ok = false;
  }
  return ok;
}

bool ZipExtractor::createFolders(const QString& relativeFolder)
{
  if (!QDir(m_staging).mkpath(relativeFolder))
  {
    logWarning("[Zip] Cannot create folder %s", relativeFolder);
    return false;
  }
  return true;
}

bool ZipExtractor::writeCurrentFile(const QString& name, std::uint64_t declaredSize, std::uint64_t& totalBytes)
{
  std::uint64_t written = 0;
  const QString path = QDir(m_staging).absoluteFilePath(name);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
  {
    logWarning("[Zip] Cannot write %s: %s", path, file.errorString());
    return false;
  }
  std::array<char, readChunk> chunk;
  for (;;)
  {
    const int count = unzReadCurrentFile(m_zip, chunk.data(), unsigned(chunk.size()));
    if (count < 0)
    {
      logWarning("[Zip] Cannot read entry %s (%d)", name, count);
      return false;
    }
    if (count == 0)
      break;
    written += std::uint64_t(count);
    totalBytes += std::uint64_t(count);
    if (totalBytes > m_limits.maxTotalBytes)
    {
      logWarning("[Zip] The archive unpacks beyond %d bytes", qulonglong(m_limits.maxTotalBytes));
      return false;
    }
    if (file.write(chunk.data(), count) != count)
    {
      logWarning("[Zip] Cannot write %s: %s", path, file.errorString());
      return false;
    }
  }
  // minizip compares the CRC, when the entry is closed, only for an entry read to its declared end.
  if (written != declaredSize)
  {
    logWarning("[Zip] Entry %s holds %d bytes where it declares %d", name, qulonglong(written),
               qulonglong(declaredSize));
    return false;
  }
  if (!file.commit())
  {
    logWarning("[Zip] Cannot write %s: %s", path, file.errorString());
    return false;
  }
  return true;
}

// Why the entry's place in the destination must not be written, or an empty text when it may:
// no folder on the way and not the place itself may be a symbolic link, which would lead the
// write outside the destination.
QString ZipExtractor::blockedReason(const Entry& entry) const
{
  QString path = m_destination.absolutePath();
  const QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (int i = 0; i < parts.size(); ++i)
  {
    path += QLatin1Char('/') + parts[i];
    const QFileInfo info(path);
    if (isLink(path))
      return QStringLiteral("%1 is a symbolic link").arg(path);
    const bool last = i == parts.size() - 1;
    if (info.exists() && !info.isDir() && (!last || entry.folder))
      return QStringLiteral("%1 is not a folder").arg(path);
    if (info.isDir() && last && !entry.folder)
      return QStringLiteral("%1 is a folder").arg(path);
  }
  return QString();
}

// Moves every unpacked entry into the destination. What a file replaces is kept aside until the
// last one is in, and put back when a move fails.
bool ZipExtractor::moveIn()
{
  for (const Entry& entry : qAsConst(m_entries))
  {
    const QString reason = blockedReason(entry);
    if (!reason.isEmpty())
    {
      logWarning("[Zip] Refusing entry %s: %s", entry.name, reason);
      return false;
    }
  }

  struct Moved
  {
    QString target;
    QString kept;  // where the replaced file waits; empty when there was none
  };
  QList<Moved> moved;
  QStringList createdFolders;
  const QFileInfo destination(m_destination.absolutePath());
  QTemporaryDir kept(QStringLiteral("%1/.%2.replaced-XXXXXX").arg(destination.path(), destination.fileName()));
  const QString keptFolder = kept.path();
  bool ok = kept.isValid();
  if (!ok)
    logWarning("[Zip] Cannot create a folder beside %s: %s", destination.filePath(), kept.errorString());
  for (const Entry& entry : qAsConst(m_entries))
  {
    if (!ok)
      break;
    const QString target = m_destination.absoluteFilePath(entry.name);
    // Parents first; folders are made here, not moved, so that only files are replaced.
    const QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = m_destination.absolutePath();
    for (int i = 0; ok && i < parts.size() - (entry.folder ? 0 : 1); ++i)
    {
      folder += QLatin1Char('/') + parts[i];
      if (QFileInfo(folder).isDir())
        continue;
      ok = QDir().mkdir(folder);
      if (ok)
        createdFolders << folder;
      else
        logWarning("[Zip] Cannot create folder %s", folder);
    }
    if (!ok || entry.folder)
      continue;
    Moved move{target, QString()};
    if (QFileInfo::exists(target))
    {
      move.kept = QStringLiteral("%1/%2").arg(keptFolder).arg(moved.size());
      if (::rename(QFile::encodeName(target).constData(), QFile::encodeName(move.kept).constData()) != 0)
      {
        logWarning("[Zip] Cannot move %s aside: %s", target, QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
        break;
      }
    }
    const QString staged = QDir(m_staging).absoluteFilePath(entry.name);
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0)
    {
      logWarning("[Zip] Cannot move %s into place: %s", target, QString::fromLocal8Bit(std::strerror(errno)));
      if (!move.kept.isEmpty())
        ::rename(QFile::encodeName(move.kept).constData(), QFile::encodeName(target).constData());
      ok = false;
      break;
    }
    moved << move;
  }
  if (ok)
    return true;

  for (auto it = moved.crbegin(); it != moved.crend(); ++it)
  {
    if (it->kept.isEmpty())
      QFile::remove(it->target);
    else if (::rename(QFile::encodeName(it->kept).constData(), QFile::encodeName(it->target).constData()) != 0)
    {
      kept.setAutoRemove(false);
      logError("[Zip] Could not put %s back; it is kept as %s", it->target, it->kept);
    }
  }
  for (auto it = createdFolders.crbegin(); it != createdFolders.crend(); ++it)
    QDir().rmdir(*it);
  return false;
}
