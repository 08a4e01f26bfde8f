#include "core/ZipExtractor.h"

#include "core/Log.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include <unzip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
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
  m_createdFiles.clear();
  m_createdFolders.clear();
  if (extractEntries())
    return true;
  removeCreated();
  return false;
}

bool ZipExtractor::extractEntries()
{
  if (!m_zip)
  {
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
    logWarning("[Zip] The archive has no first entry");
    return false;
  }

  std::uint64_t entries = 0;
  std::uint64_t totalBytes = 0;
  for (;;)
  {
    // The count in the header may lie; the walk counts for itself.
    if (++entries > m_limits.maxEntries)
    {
      logWarning("[Zip] The archive has more than %d entries", qulonglong(m_limits.maxEntries));
      return false;
    }
    if (!extractCurrent(totalBytes))
      return false;
    const int next = unzGoToNextFile(m_zip);
    if (next == UNZ_END_OF_LIST_OF_FILE)
      return true;
    if (next != UNZ_OK)
    {
      logWarning("[Zip] Cannot move to the next entry (%d)", next);
      return false;
    }
  }
}

bool ZipExtractor::extractCurrent(std::uint64_t& totalBytes)
{
  std::array<char, nameBufferSize> buffer{};
  unz_file_info64 info{};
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
  bool ok = slash < 0 || createFolders(name.left(slash));
  if (ok && !name.endsWith(QLatin1Char('/')))
    ok = writeCurrentFile(name, totalBytes);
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
  QString path = m_destination.absolutePath();
  const QStringList parts = relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& part : parts)
  {
    path += QLatin1Char('/') + part;
    if (QFileInfo(path).isDir())
      continue;
    if (!QDir().mkdir(path))
    {
      logWarning("[Zip] Cannot create folder %s", path);
      return false;
    }
    m_createdFolders << path;
  }
  return true;
}

bool ZipExtractor::writeCurrentFile(const QString& name, std::uint64_t& totalBytes)
{
  const QString path = m_destination.absoluteFilePath(name);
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
  if (!file.commit())
  {
    logWarning("[Zip] Cannot write %s: %s", path, file.errorString());
    return false;
  }
  m_createdFiles << path;
  return true;
}

void ZipExtractor::removeCreated()
{
  for (const QString& path : qAsConst(m_createdFiles))
    QFile::remove(path);
  for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
    QDir().rmdir(*it);
  m_createdFiles.clear();
  m_createdFolders.clear();
}
