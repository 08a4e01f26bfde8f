#pragma once
// Zip archives made with minizip for the codec download tests: any entry names, symlink entries,
// stored entries whose CRC no longer fits, entries that declare more than they hold.

#include <QByteArray>
#include <QTemporaryFile>

#include <zip.h>

#include <sys/stat.h>

#include <string>
#include <vector>

struct ZipEntry
{
  std::string name;
  QByteArray data;
  bool symlink = false;
  bool stored = false;  // no compression, so the data can be damaged in place
};

inline QByteArray makeZip(const std::vector<ZipEntry>& entries)
{
  QTemporaryFile file;
  if (!file.open())
    return {};
  file.close();
  zipFile zip = zipOpen64(file.fileName().toUtf8().constData(), APPEND_STATUS_CREATE);
  if (!zip)
    return {};
  for (const ZipEntry& entry : entries)
  {
    zip_fileinfo info{};
    const mode_t mode = entry.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    info.external_fa = uLong(mode) << 16;
    const int method = entry.stored ? 0 : Z_DEFLATED;
    const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
    // "Made by" Unix (3), so that the mode in the external attributes counts.
    zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                            -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0);
    zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  file.open();
  return file.readAll();
}

// A one-file archive whose stored data has one byte changed after the CRC was taken.
inline QByteArray makeZipWithBadCrc(const std::string& name, const QByteArray& data)
{
  QByteArray zip = makeZip({{name, data, false, true}});
  const int at = zip.indexOf(data);
  if (at >= 0)
    zip[at] = char(zip[at] ^ 0x55);
  return zip;
}

// The archive with the unpacked size that the entry's local and central records declare grown
// by extra bytes; the data and its CRC stay as they were.
inline QByteArray withDeclaredSizeGrown(QByteArray zip, const std::string& name, quint32 extra)
{
  const auto grow = [&](const char* signature, int nameAt, int sizeAt) {
    for (int at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4))
    {
      if (zip.mid(at + nameAt, int(name.size())) != QByteArray::fromStdString(name))
        continue;
      quint32 size = 0;
      for (int i = 3; i >= 0; --i)
        size = size << 8 | quint8(zip[at + sizeAt + i]);
      size += extra;
      for (int i = 0; i < 4; ++i)
        zip[at + sizeAt + i] = char(size >> (8 * i));
    }
  };
  grow("PK\x03\x04", 30, 22);
  grow("PK\x01\x02", 46, 24);
  return zip;
}
