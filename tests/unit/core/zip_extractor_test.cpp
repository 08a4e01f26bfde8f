#include "core/ZipExtractor.h"
#include "fixtures/ZipMaker.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Entry
{
  std::string name;
  QByteArray data;
  bool symlink = false;
  bool stored = false;  // no compression, so the data can be damaged in place
};

// Writes the entries with minizip's own writer; folder entries are names ending with "/".
void writeZip(const QString& path, const std::vector<Entry>& entries)
{
  zipFile zip = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const Entry& entry : entries)
  {
    zip_fileinfo info{};
    unsigned long madeBy = 20;
    if (entry.symlink)
    {
      madeBy |= 3ul << 8;  // made on a Unix host
      info.external_fa = (unsigned long)(S_IFLNK | 0777) << 16;
    }
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
              ZIP_OK)
      << entry.name;
    if (!entry.data.isEmpty())
    {
      ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

QByteArray readFile(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path below the folder, relative to it, sorted.
QStringList contents(const QString& folder)
{
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    paths << QDir(folder).relativeFilePath(it.next());
  paths.sort();
  return paths;
}

class ZipExtractorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("out"));
  }

  QString archive() const { return m_dir.filePath("archive.zip"); }
  QString out() const { return m_dir.filePath("out"); }

  bool extract(const QString& path, ZipExtractor::Limits limits = ZipExtractor::Limits())
  {
    QFile source(path);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    bool ok = false;
    {
      ZipExtractor extractor(QDir(out()), source, limits);
      ok = extractor.extractAll();
    }
    // The caller's device stays open and usable.
    EXPECT_TRUE(source.isOpen());
    EXPECT_TRUE(source.seek(0));
    EXPECT_EQ(source.read(1).size(), source.size() > 0 ? 1 : 0);
    return ok;
  }

  QTemporaryDir m_dir;
};
}  // namespace

TEST_F(ZipExtractorTest, UnpacksNestedFoldersAndFiles)
{
  const QByteArray big(100000, 'z');
  writeZip(archive(), {{"top.txt", "top"},
                       {"a/", ""},
                       {"a/one.txt", "one"},
                       {"a/b/c/deep.bin", big},
                       {"implicit/folder/file.txt", "implied"},
                       {"a..b/dots.txt", "dots"},
                       {"empty.txt", ""}});
  ASSERT_TRUE(extract(archive()));
  EXPECT_EQ(contents(out()),
            (QStringList{"a", "a..b", "a..b/dots.txt", "a/b", "a/b/c", "a/b/c/deep.bin", "a/one.txt", "empty.txt",
                         "implicit", "implicit/folder", "implicit/folder/file.txt", "top.txt"}));
  EXPECT_EQ(readFile(out() + "/a/one.txt"), "one");
  EXPECT_EQ(readFile(out() + "/a/b/c/deep.bin"), big);
  EXPECT_EQ(readFile(out() + "/empty.txt"), "");
}

TEST_F(ZipExtractorTest, NameLengthAtTheBufferLimit)
{
  // 255 bytes fit the 256-byte name buffer with its terminator; 256 and 300 do not. The names are
  // nested so that no single component exceeds what the file system allows.
  const auto nestedName = [](int length) {
    std::string name;
    while (int(name.size()) + 2 < length)
      name += "d/";
    name.append(std::size_t(length) - name.size(), 'f');
    return name;
  };
  for (const int length : {255, 256, 300})
  {
    SCOPED_TRACE(length);
    const std::string name = nestedName(length);
    ASSERT_EQ(int(name.size()), length);
    writeZip(archive(), {{"first.txt", "1"}, {name, "payload"}});
    const bool fits = length < 256;
    EXPECT_EQ(extract(archive()), fits);
    if (fits)
      EXPECT_EQ(readFile(out() + "/" + QString::fromStdString(name)), "payload");
    else
      EXPECT_EQ(contents(out()), QStringList());
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
  }
}

TEST_F(ZipExtractorTest, RefusesNamesThatLeaveTheDestination)
{
  const std::vector<std::string> names = {"../x", "/abs", "/abs/inner/file", "a/../../x", "..", "a/..", "..\\x",
                                          "C:/x", "\\abs"};
  for (const std::string& name : names)
  {
    SCOPED_TRACE(name);
    // Good entries first: what they created must go again.
    writeZip(archive(), {{"good/", ""}, {"good/file.txt", "ok"}, {name, "escaped"}});
    EXPECT_FALSE(extract(archive()));
    EXPECT_EQ(contents(out()), QStringList());
    EXPECT_EQ(contents(m_dir.path()), (QStringList{"archive.zip", "out"}));
    EXPECT_FALSE(QFile::exists("/abs"));
  }
}

TEST_F(ZipExtractorTest, NeverCreatesSymlinks)
{
  writeZip(archive(), {{"link", "/etc/passwd", true}, {"real.txt", "real"}});
  ASSERT_TRUE(extract(archive()));
  EXPECT_EQ(contents(out()), QStringList{"real.txt"});
}

TEST_F(ZipExtractorTest, CapsEntriesAndUnpackedSize)
{
  struct Case
  {
    const char* what;
    std::vector<Entry> entries;
    ZipExtractor::Limits limits;
    bool ok;
  };
  const QByteArray zeros(1 << 20, '\0');  // compresses to about a kilobyte
  const QByteArray part(40000, 'p');
  const std::vector<Case> cases = {
    {"entries at the cap", {{"1", "1"}, {"2", "2"}, {"3", "3"}}, {3, 1 << 20}, true},
    {"entries over the cap", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}, {3, 1 << 20}, false},
    {"one entry over the size", {{"small", "s"}, {"bomb", zeros}}, {100, 65536}, false},
    {"the sum over the size", {{"a", part}, {"b", part}, {"c", part}}, {100, 100000}, false},
    {"the sum at the size", {{"a", part}, {"b", part}}, {100, 80000}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    writeZip(archive(), c.entries);
    EXPECT_EQ(extract(archive(), c.limits), c.ok);
    EXPECT_EQ(contents(out()).size(), c.ok ? qsizetype(c.entries.size()) : 0);
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
  }
}

TEST_F(ZipExtractorTest, DamagedArchivesFailAndLeaveNothing)
{
  // The second entry barely compresses, so its data lies well clear of the central directory.
  QByteArray noise(5000, '\0');
  quint32 seed = 12345;
  for (char& byte : noise)
  {
    seed = seed * 1103515245u + 12345u;
    byte = char(seed >> 24);
  }
  writeZip(archive(), {{"first/one.txt", "first file"}, {"second.txt", noise}});
  const QByteArray whole = readFile(archive());

  struct Case
  {
    const char* what;
    QByteArray bytes;
  };
  QByteArray corrupt = whole;
  // Damage the second entry's compressed data, which lies after its local header.
  const int second = corrupt.indexOf("second.txt");
  ASSERT_GT(second, 0);
  for (int i = second + 100; i < second + 140; ++i)
    corrupt[i] = char(corrupt[i] ^ 0x5a);
  // The same, stored, with one byte of the second entry's data changed after its CRC was taken.
  writeZip(archive(), {{"first/one.txt", "first file"}, {"second.txt", noise, false, true}});
  QByteArray stored = readFile(archive());
  const int data = stored.indexOf(noise);
  ASSERT_GT(data, 0);
  stored[data + 10] = char(stored[data + 10] ^ 0x01);
  const std::vector<Case> cases = {
    {"truncated", whole.left(whole.size() / 2)},
    {"declares more than it holds", withDeclaredSizeGrown(whole, "second.txt", 100)},
    {"damaged, at its declared size", stored},
    {"damaged and declares more", withDeclaredSizeGrown(stored, "second.txt", 1)},
    {"without the end record", whole.left(whole.size() - 10)},
    {"damaged data", corrupt},
    {"empty file", QByteArray()},
    {"not an archive", QByteArray("this is plain text, not a zip archive")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const QString path = m_dir.filePath("damaged.zip");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_FALSE(extract(path));
    EXPECT_EQ(contents(out()), QStringList());
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
  }
}

TEST_F(ZipExtractorTest, ClosedDeviceFails)
{
  QFile closed(archive());
  ZipExtractor extractor{QDir(out()), closed};
  EXPECT_FALSE(extractor.extractAll());
}

// A symbolic link already in the destination is never followed: an entry that would pass
// through one or land on one fails the whole extraction, and nothing outside is touched.
TEST_F(ZipExtractorTest, NeverWritesThroughALinkInTheDestination)
{
  const QString outside = m_dir.filePath("outside");
  ASSERT_TRUE(QDir().mkpath(outside));
  QFile victim(outside + "/victim.txt");
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("the user's");
  victim.close();
  ASSERT_EQ(::symlink(QFile::encodeName(outside), QFile::encodeName(out() + "/linked")), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside + "/victim.txt"), QFile::encodeName(out() + "/file.txt")), 0);

  struct Row
  {
    const char* name;
    std::vector<Entry> entries;
  };
  const std::vector<Row> rows = {
    {"through a linked folder", {{"first.txt", "1"}, {"linked/victim.txt", "overwritten"}}},
    {"into a linked folder", {{"first.txt", "1"}, {"linked/new.txt", "escaped"}}},
    {"a folder entry on a link", {{"first.txt", "1"}, {"linked/", ""}}},
    {"onto a link", {{"first.txt", "1"}, {"file.txt", "overwritten"}}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    writeZip(archive(), row.entries);
    EXPECT_FALSE(extract(archive()));
    EXPECT_EQ(readFile(outside + "/victim.txt"), "the user's");
    EXPECT_EQ(contents(outside), QStringList{"victim.txt"});
    EXPECT_EQ(contents(out()), (QStringList{"file.txt", "linked"}));
    EXPECT_EQ(contents(m_dir.path()).filter(".out."), QStringList()) << "no temporary folder left";
  }
}

// A failed extraction leaves the destination as it was: what it would have replaced is still
// there, and what it would have added is not.
TEST_F(ZipExtractorTest, AFailureRestoresWhatItWouldHaveReplaced)
{
  QFile mine(out() + "/settings.txt");
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.write("the user's");
  mine.close();
  writeZip(archive(), {{"settings.txt", "replaced"}, {"new/added.txt", "added"}, {"../escape", "x"}});
  EXPECT_FALSE(extract(archive()));
  EXPECT_EQ(readFile(out() + "/settings.txt"), "the user's");
  EXPECT_EQ(contents(out()), QStringList{"settings.txt"});
  EXPECT_EQ(contents(m_dir.path()), (QStringList{"archive.zip", "out", "out/settings.txt"}));

  // A good archive replaces it.
  writeZip(archive(), {{"settings.txt", "replaced"}, {"new/added.txt", "added"}});
  EXPECT_TRUE(extract(archive()));
  EXPECT_EQ(readFile(out() + "/settings.txt"), "replaced");
  EXPECT_EQ(readFile(out() + "/new/added.txt"), "added");
  EXPECT_EQ(contents(m_dir.path()).size(), 5) << contents(m_dir.path()).join(' ').toStdString();
}

// The entries are what the central directory holds, whatever count the end record claims; an
// archive of no entries unpacks nothing and succeeds.
TEST_F(ZipExtractorTest, EntryCountFromTheCentralDirectory)
{
  std::vector<Entry> entries;
  QStringList names;
  for (int i = 0; i < 150; ++i)
  {
    entries.push_back({"f" + std::to_string(i), QByteArray::number(i)});
    names << QStringLiteral("f%1").arg(i);
  }
  names.sort();
  writeZip(archive(), entries);
  QByteArray bytes = readFile(archive());
  const int end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
  ASSERT_GT(end, 0);
  // Entries on this disk and in all, as the end record counts them: 1 instead of 150.
  bytes[end + 8] = 1;
  bytes[end + 9] = 0;
  bytes[end + 10] = 1;
  bytes[end + 11] = 0;
  QFile lying(archive());
  ASSERT_TRUE(lying.open(QIODevice::WriteOnly | QIODevice::Truncate));
  lying.write(bytes);
  lying.close();
  EXPECT_TRUE(extract(archive()));
  EXPECT_EQ(contents(out()), names);
  EXPECT_EQ(readFile(out() + "/f149"), "149");

  QDir(out()).removeRecursively();
  QDir().mkpath(out());
  writeZip(archive(), {});
  EXPECT_TRUE(extract(archive()));
  EXPECT_EQ(contents(out()), QStringList());
}
