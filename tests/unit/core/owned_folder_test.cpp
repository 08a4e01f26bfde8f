// The walk through folders of this user's alone and removal through held descriptors.
#include "core/OwnedFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The unprivileged account that stands for "another account"; only root can hand files to it.
constexpr uid_t kOtherAccount = 65534;

// Local 8-bit encoding of a path, as the system calls below take it.
QByteArray bytes(const QString& path)
{
  return QFile::encodeName(path);
}

// Makes the parent folders first; true only when the file opened and exactly one byte went in.
bool writeFile(const QString& path)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// mkpath also succeeds on a folder that exists, so this can just change the mode of one already
// made.
bool makeFolder(const QString& path, mode_t mode)
{
  return QDir().mkpath(path) && ::chmod(bytes(path).constData(), mode) == 0;
}

// The target is stored as given: a relative one is resolved from the folder that holds the link.
bool makeLink(const QString& target, const QString& path)
{
  return ::symlink(bytes(target).constData(), bytes(path).constData()) == 0;
}

// lchown changes a link itself rather than its target; it fails unless the process is root.
bool giveAway(const QString& path)
{
  return ::lchown(bytes(path).constData(), kOtherAccount, kOtherAccount) == 0;
}

// Something mounted at a folder for the span of a test.
class Mount
{
public:
  // The outcome of the mount is fixed in the constructor; the destructor undoes only a mount that
  // succeeded.
  Mount(const QString& source, const QString& point, bool bind) : m_point(bytes(point))
  {
    // A bind mount shows the source folder at the point; otherwise a fresh tmpfs of 1 MiB is
    // mounted there and the source is not used.
    m_mounted = bind ? ::mount(bytes(source).constData(), m_point.constData(), nullptr, MS_BIND, nullptr) == 0
                     : ::mount("tmpfs", m_point.constData(), "tmpfs", 0, "size=1m") == 0;
    // errno is read at once, before any later call can overwrite it.
    m_error = m_mounted ? 0 : errno;
  }
  ~Mount()
  {
    // MNT_DETACH detaches the mount at once even while it is busy.
    if (m_mounted)
      ::umount2(m_point.constData(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool isMounted() const { return m_mounted; }
  int error() const { return m_error; }

private:
  QByteArray m_point;
  bool m_mounted = false;
  int m_error = 0;
};

// Each test gets a fresh temporary root holding an empty tree folder, and top holds a descriptor
// for that root; the calls under test reach entries by name relative to it.
class OwnedFolderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("tree"))));
    top = openOwnedRoot(root.path());
    ASSERT_TRUE(top.isValid());
  }
  QString path(const QString& name) const { return root.filePath(name); }

  QTemporaryDir root;
  QTemporaryDir outside;
  // Declared last, so its descriptor is destroyed before the temporary folders.
  Descriptor top;
};
}  // namespace

// Each row rebuilds "checked" as a plain folder 0755 of this user's, alters it, and expects
// openOwnedFolderAt to accept only the unaltered one.
TEST_F(OwnedFolderTest, OnlyAFolderOfThisUsersAloneOpens)
{
  struct Row
  {
    const char* name;
    std::function<void(const QString& folder)> prepare;
    bool opens;
  };
  const Row rows[] = {
    {"a folder 0755 of this user's", [](const QString&) {}, true},
    {"writable by its group", [](const QString& f) { ::chmod(bytes(f).constData(), 0775); }, false},
    {"writable by all", [](const QString& f) { ::chmod(bytes(f).constData(), 0777); }, false},
    {"a link to a folder of this user's",
     [&](const QString& f) {
       // The folder goes and a link to the outside folder takes its name.
       QDir(f).removeRecursively();
       ::symlink(bytes(outside.path()).constData(), bytes(f).constData());
     },
     false},
    {"another account's (root only)",
     [](const QString& f) {
       // Without root the row falls back to a folder writable by all, so it still expects refusal.
       if (::geteuid() == 0)
         ::chown(bytes(f).constData(), 65534, 65534);
       else
         ::chmod(bytes(f).constData(), 0777);
     },
     false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QString folder = path(QStringLiteral("checked"));
    // An earlier row may have left a link or a folder under the name; both are cleared before
    // mkdir.
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(folder));
    ::chmod(bytes(folder).constData(), 0755);
    row.prepare(folder);
    EXPECT_EQ(openOwnedFolderAt(top.get(), "checked").isValid(), row.opens);
  }
}

TEST_F(OwnedFolderTest, RemovalTakesLinksAsLinksAtEveryDepth)
{
  ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("keep.txt"))));
  ASSERT_TRUE(writeFile(path(QStringLiteral("tree/a/b/file"))));
  ASSERT_EQ(::symlink(bytes(outside.path()).constData(), bytes(path(QStringLiteral("tree/a/b/link"))).constData()), 0);
  ASSERT_EQ(::symlink(bytes(outside.path()).constData(), bytes(path(QStringLiteral("tree/link"))).constData()), 0);
  ASSERT_EQ(::symlink(bytes(outside.path()).constData(), bytes(path(QStringLiteral("linked"))).constData()), 0);

  // Each removal must take the links themselves: root ends up empty while the file behind them
  // survives.
  EXPECT_TRUE(removeEntryAt(top.get(), "tree"));
  EXPECT_TRUE(removeEntryAt(top.get(), "linked"));
  EXPECT_TRUE(removeEntryAt(top.get(), "missing")) << "nothing is left under a missing name";
  EXPECT_TRUE(QDir(root.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep.txt"))));
}

TEST_F(OwnedFolderTest, AHeldFolderRenamedAwayIsEmptiedWhereItLiesAndItsNameLeftToItsNewHolder)
{
  QByteArray name;
  // The new folder is named from the prefix plus 6 more bytes, 11 in all, written back into name.
  const Descriptor made = makePrivateFolderAt(top.get(), "copy-", name);
  ASSERT_TRUE(made.isValid());
  EXPECT_TRUE(name.startsWith("copy-"));
  EXPECT_EQ(name.size(), 11);
  struct stat status = {};
  ASSERT_EQ(::fstat(made.get(), &status), 0);
  // Masked to all 12 mode bits, the folder is exactly 0700: owner only.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const QString held = path(QString::fromLatin1(name));
  ASSERT_TRUE(writeFile(held + QStringLiteral("/inner/file")));
  // Renaming moves the held folder and its content to away; the descriptor in made still refers to
  // it.
  ASSERT_TRUE(QDir().rename(held, path(QStringLiteral("away"))));
  // writeFile makes a new folder under the old name, one the descriptor knows nothing of.
  ASSERT_TRUE(writeFile(held + QStringLiteral("/planted")));

  // False because the folder under the name is no longer the held one; the held folder is still
  // emptied where it lies and the new folder is left alone.
  EXPECT_FALSE(removeHeldFolder(top.get(), name, made.get()));
  EXPECT_TRUE(QDir(path(QStringLiteral("away"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  EXPECT_TRUE(QFile::exists(held + QStringLiteral("/planted")));

  // Not moved: the folder goes with its content.
  QByteArray second;
  const Descriptor kept = makePrivateFolderAt(top.get(), "copy-", second);
  ASSERT_TRUE(writeFile(path(QString::fromLatin1(second)) + QStringLiteral("/file")));
  // Still under its name, the held folder goes along with its file and the call returns true.
  EXPECT_TRUE(removeHeldFolder(top.get(), second, kept.get()));
  EXPECT_FALSE(QFileInfo::exists(path(QString::fromLatin1(second))));
}

TEST_F(OwnedFolderTest, AnEmptyFolderPutUnderAHeldFoldersNameOutlivesItsRemoval)
{
  // The swap a removal by name alone falls for: the emptied folder renamed away, an empty one in its
  // place, which unlinkat would take as gladly.
  QByteArray name;
  const Descriptor made = makePrivateFolderAt(top.get(), "copy-", name);
  ASSERT_TRUE(made.isValid());
  const QString held = path(QString::fromLatin1(name));
  ASSERT_TRUE(writeFile(held + QStringLiteral("/file")));
  ASSERT_TRUE(QDir().rename(held, path(QStringLiteral("away"))));
  ASSERT_TRUE(QDir().mkdir(held));

  // Returns false and keeps the empty folder now under the name, while the held folder at away is
  // still emptied.
  EXPECT_FALSE(removeHeldFolder(top.get(), name, made.get()));
  EXPECT_TRUE(QFileInfo(held).isDir()) << "the folder now under the name is not the one held";
  EXPECT_TRUE(QDir(path(QStringLiteral("away"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Each row's opened path goes to openOwnedRoot as a whole path, and the errno it leaves on failure
// is compared with the row's error.
TEST(OwnedRootTest, EveryFolderAndLinkOnTheWayFromTheTopIsCheckedToo)
{
  // Each row builds under base, a fresh folder in the temporary folder (sticky, like /tmp), and
  // names the cache folder to open; "cache" there is a folder 0700 of this user's.
  struct Row
  {
    const char* name;
    std::function<bool(const QString& base)> prepare;
    const char* opened;
    int error;  // 0 when the cache folder opens
    bool asRoot;
  };
  const Row rows[] = {
    {"folders 0755 of this user's on the way", [](const QString&) { return true; }, "way/cache", 0, false},
    {"a folder on the way writable by all, not sticky", [](const QString& b) { return makeFolder(b + "/way", 0777); },
     "way/cache", EPERM, false},
    {"a folder on the way writable by its group, not sticky",
     [](const QString& b) { return makeFolder(b + "/way", 0775); }, "way/cache", EPERM, false},
    {"a folder on the way writable by all and sticky", [](const QString& b) { return makeFolder(b + "/way", 01777); },
     "way/cache", 0, false},
    {"a link of this user's on the way", [](const QString& b) { return makeLink(b + "/way", b + "/link"); },
     "link/cache", 0, false},
    {"a relative link on the way that climbs back",
     [](const QString& b) { return makeFolder(b + "/other", 0755) && makeLink("../way", b + "/other/link"); },
     "other/link/cache", 0, false},
    {"a link whose target passes a folder writable by all",
     [](const QString& b) {
       // makeFolder on a path that exists only changes its mode, so "open" is made writable by all
       // after its inner folders exist.
       return makeFolder(b + "/open/way/cache", 0700) && makeFolder(b + "/open", 0777) &&
              makeLink(b + "/open/way", b + "/link");
     },
     "link/cache", EPERM, false},
    {"the cache folder itself a link into a folder writable by all",
     [](const QString& b) {
       // The link is the last step of the path, and its target lies in a folder writable by all.
       return makeFolder(b + "/open/cache", 0700) && makeFolder(b + "/open", 0777) &&
              makeLink(b + "/open/cache", b + "/way/linked");
     },
     "way/linked", EPERM, false},
    {"links that lead to each other",
     [](const QString& b) { return makeLink(b + "/two", b + "/one") && makeLink(b + "/one", b + "/two"); }, "one/cache",
     ELOOP, false},
    {"a missing folder on the way", [](const QString&) { return true; }, "gone/cache", ENOENT, false},
    {"a folder on the way of another account's", [](const QString& b) { return giveAway(b + "/way"); }, "way/cache",
     EPERM, true},
    {"a sticky folder on the way of another account's",
     [](const QString& b) { return makeFolder(b + "/way", 01777) && giveAway(b + "/way"); }, "way/cache", EPERM, true},
    // The swap in a shared folder: the cache folder renamed away and a link to another folder of this
    // user's put in its place.
    {"a link on the way of another account's",
     [](const QString& b) { return makeLink(b + "/way", b + "/link") && giveAway(b + "/link"); }, "link/cache", EPERM,
     true},
    {"the cache folder itself a link of another account's",
     [](const QString& b) { return makeLink(b + "/way/cache", b + "/way/linked") && giveAway(b + "/way/linked"); },
     "way/linked", EPERM, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    if (row.asRoot && ::geteuid() != 0)
      continue;  // another account's files need root to be made
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // base gets a known mode, 0755 of this user's, so only what prepare changes decides the
    // result.
    ASSERT_TRUE(::chmod(bytes(base.path()).constData(), 0755) == 0);
    ASSERT_TRUE(makeFolder(base.filePath(QStringLiteral("way")), 0755));
    ASSERT_TRUE(makeFolder(base.filePath(QStringLiteral("way/cache")), 0700));
    ASSERT_TRUE(row.prepare(base.path()));

    // Cleared first, so a stale errno cannot match a row's expected error.
    errno = 0;
    const Descriptor cache = openOwnedRoot(base.filePath(QString::fromLatin1(row.opened)));
    // errno counts only on failure; an open that succeeds reads as 0.
    EXPECT_EQ(cache.isValid() ? 0 : errno, row.error);
  }
}

TEST_F(OwnedFolderTest, RemovalLeavesWhatIsMountedInsideAlone)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting needs root";
  struct Row
  {
    const char* name;
    bool bind;
  };
  // A bound folder keeps the device number of the file system it comes from; only the mount says
  // where it starts.
  const Row rows[] = {{"a folder of the same file system bound in", true}, {"another file system", false}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFile(path(QStringLiteral("tree/release/file"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("tree/release/bound"))));
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("kept/inner/keep.txt"))));
    // The outside folder kept is bound in at bound, or for the second row bound is covered by a
    // tmpfs instead.
    const Mount mount(outside.filePath(QStringLiteral("kept")), path(QStringLiteral("tree/release/bound")), row.bind);
    // A refused mount skips the test, giving the reason from the saved errno.
    if (!mount.isMounted())
      GTEST_SKIP() << "mount is refused here: " << std::strerror(mount.error());
    // On the tmpfs the file is written inside the mount, since the outside folder is not visible
    // there.
    if (!row.bind)
    {
      ASSERT_TRUE(writeFile(path(QStringLiteral("tree/release/bound/inner/keep.txt"))));
    }

    // The mount point cannot be removed, so removal reports false while the rest of tree is still
    // taken.
    EXPECT_FALSE(removeEntryAt(top.get(), "tree")) << "the mount point is still there";
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("tree/release/file"))));
    // Nothing under the mount point was touched.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("tree/release/bound/inner/keep.txt"))));
    // The source of a bind mount keeps its file too.
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("kept/inner/keep.txt"))));
  }
}
