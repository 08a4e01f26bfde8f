#pragma once
// Unpacks a zip archive, read from an open file device, below a destination folder.
//
// An entry whose name does not fit 255 bytes, is absolute or climbs out through "..", more
// entries than the limit, more unpacked bytes than the limit, or an entry whose place in the
// destination is, or lies below, a symbolic link fail nothing but the extraction, as does an
// entry whose data does not match the unpacked size and CRC it declares. Symbolic link
// entries are skipped. The entries are read from the central directory as it really is, whatever
// count its end record claims; an archive of no entries unpacks nothing and succeeds.
//
// The archive is unpacked into a temporary folder beside the destination and moved in only when
// every entry is good, so on any failure the destination is as it was: nothing added, nothing
// replaced.
//
// Threads: one thread uses an extractor from construction to destruction. The source device
// stays open and belongs to the caller; the extractor reads a duplicate of its file descriptor,
// so the device must not be read or moved while extractAll runs. The destination's parent must be
// writable (the temporary folder is made there).

#include <QDir>
#include <QStringList>

#include <cstdint>

class QFileDevice;
struct unz_file_info64_s;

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
  // An unpacked entry: its name below the destination (a folder's without the final "/").
  struct Entry
  {
    QString name;
    bool folder;
  };

  bool extractEntries();
  bool extractCurrent(std::uint64_t& totalBytes, unz_file_info64_s& info);
  bool createFolders(const QString& relativeFolder);
  bool writeCurrentFile(const QString& name, std::uint64_t declaredSize, std::uint64_t& totalBytes);
  QString blockedReason(const Entry& entry) const;
  bool moveIn();

  QDir m_destination;
  Limits m_limits;
  int m_sourceDescriptor;  // minizip's open function duplicates it for each stream
  void* m_zip = nullptr;   // unzFile
  QString m_staging;       // the temporary folder while extractAll runs
  QList<Entry> m_entries;  // unpacked into m_staging, in archive order
};
