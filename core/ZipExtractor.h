#pragma once
// Unpacks a zip archive, read from an open file device, below a destination folder.
//
// An entry whose name does not fit 255 bytes, is absolute or climbs out through "..", a symlink
// entry, more entries than the limit, or more unpacked bytes than the limit fail nothing but the
// extraction. On any failure the files and folders that this extraction created are removed
// again, so the destination holds either the whole archive or nothing of it.
//
// Threads: one thread uses an extractor from construction to destruction. The source device
// stays open and belongs to the caller; the extractor reads a duplicate of its file descriptor,
// so the device must not be read or moved while extractAll runs.

#include <QDir>
#include <QStringList>

#include <cstdint>

class QFileDevice;

class ZipExtractor
{
public:
  struct Limits
  {
    std::uint64_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = std::uint64_t(2) << 30;  // 2 GiB unpacked
  };

  ZipExtractor(const QDir& destination, QFileDevice& source);
  ZipExtractor(const QDir& destination, QFileDevice& source, Limits limits);
  ~ZipExtractor();

  ZipExtractor(const ZipExtractor&) = delete;
  ZipExtractor& operator=(const ZipExtractor&) = delete;

  bool extractAll();

private:
  bool extractEntries();
  bool extractCurrent(std::uint64_t& totalBytes);
  bool createFolders(const QString& relativeFolder);
  bool writeCurrentFile(const QString& name, std::uint64_t& totalBytes);
  void removeCreated();

  QDir m_destination;
  Limits m_limits;
  int m_sourceDescriptor;  // minizip's open function duplicates it for each stream
  void* m_zip = nullptr;   // unzFile
  QStringList m_createdFiles;
  QStringList m_createdFolders;  // in creation order, parents first
};
