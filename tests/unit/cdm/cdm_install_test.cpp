// Which installed module version is found: the version rule, complete installations only, and
// where the install folder is.
#include "cdm/CdmInstall.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

DORV_GUARD_ERROR_LINES();

namespace
{
// Named by DORV_CACHE_DIR before main.
const EnvironmentFolder cacheFolder("DORV_CACHE_DIR");

// The cache folder, empty for the life of the object.
class CacheFolder
{
public:
  CacheFolder() { cacheFolder.reset(); }
  ~CacheFolder() { cacheFolder.reset(); }

  QString path() const { return cacheFolder.path(); }

  // A version folder under sub ("" for the cache folder itself), with the module unless bare.
  void install(const QString& sub, const QString& name, bool withModule = true) const
  {
    const QString folder = QDir(path()).filePath(sub.isEmpty() ? name : sub + u'/' + name);
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!withModule)
      return;
    QFile module(QDir(folder).filePath(QString::fromLatin1(kCdmModuleFileName)));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("module");
  }
};

QString folderName(const InstalledCdm& found)
{
  return found.folder.isEmpty() ? QString() : QDir(found.folder).dirName();
}
}  // namespace

TEST(CdmInstall, VersionText)
{
  struct Row
  {
    const char* name;
    const char* text;
    bool valid;
    std::array<uint64_t, 3> numbers;
  };
  const Row rows[] = {
    {"plain", "4.10.2710.0", true, {4, 2710, 0}},
    {"large numbers", "18446744073709551615.10.1.2", true, {18446744073709551615ull, 1, 2}},
    {"second number not 10", "4.9.3000.0", false, {}},
    {"second number 010", "4.010.1.0", true, {4, 1, 0}},
    {"text around", "x4.10.2710.0", false, {}},
    {"trailing text", "4.10.2710.0 ", false, {}},
    {"three numbers", "4.10.2710", false, {}},
    {"five numbers", "4.10.2710.0.1", false, {}},
    {"empty number", "4.10..0", false, {}},
    {"sign", "+4.10.1.0", false, {}},
    {"overflow", "18446744073709551616.10.1.2", false, {}},
    {"path text", "../10.1.0", false, {}},
    {"empty", "", false, {}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const CdmVersion version = cdmVersionFromText(QString::fromLatin1(row.text));
    EXPECT_EQ(version.valid, row.valid);
    if (row.valid)
    {
      EXPECT_EQ(version.numbers, row.numbers);
    }
  }
  EXPECT_TRUE(cdmVersionFromFolderName(u"4.10.2710.0-win-x64").valid);
  EXPECT_FALSE(cdmVersionFromFolderName(u"4.10.2710.0-win-x64-tmp-a1B2c3").valid);
  EXPECT_FALSE(cdmVersionFromFolderName(u"4.10.2710.0").valid);
  EXPECT_LT(CdmVersion{}, cdmVersionFromText(u"0.10.0.0"));
  EXPECT_LT(cdmVersionFromText(u"4.10.2557.0"), cdmVersionFromText(u"4.10.2710.0"));
  EXPECT_LT(cdmVersionFromText(u"4.10.9999.9"), cdmVersionFromText(u"5.10.0.0"));
}

TEST(CdmInstall, NewestCompleteInstallationWins)
{
  CacheFolder cache;
  ASSERT_TRUE(QDir(cache.path()).mkdir(QStringLiteral("Widevine")));
  cache.install(QStringLiteral("Widevine"), QStringLiteral("4.10.2557.0-win-x64"));
  cache.install(QStringLiteral("Widevine"), QStringLiteral("4.10.2710.0-win-x64"));
  cache.install(QStringLiteral("Widevine"), QStringLiteral("4.9.3000.0-win-x64"));
  // A leftover temporary folder and an empty version folder must not shadow the good install.
  cache.install(QStringLiteral("Widevine"), QStringLiteral("4.10.2710.0-win-x64-tmp-Ab12Cd"));
  cache.install(QStringLiteral("Widevine"), QStringLiteral("4.10.2800.0-win-x64"), false);
  // Outside the install folder: not looked at while "Widevine" exists.
  cache.install(QString(), QStringLiteral("4.10.3000.0-win-x64"));

  const InstalledCdm found = findInstalledCdm();
  EXPECT_EQ(folderName(found), QStringLiteral("4.10.2710.0-win-x64"));
  EXPECT_TRUE(QDir::isAbsolutePath(found.folder));
  EXPECT_EQ(found.version, cdmVersionFromText(u"4.10.2710.0"));
}

TEST(CdmInstall, WithoutWidevineFolderTheCacheFolderIsSearched)
{
  CacheFolder cache;
  EXPECT_EQ(cdmInstallDir(), QDir(cache.path()).absolutePath());
  EXPECT_TRUE(findInstalledCdm().folder.isEmpty());
  EXPECT_FALSE(findInstalledCdm().version.valid);

  cache.install(QString(), QStringLiteral("4.10.2557.0-win-x64"));
  EXPECT_EQ(folderName(findInstalledCdm()), QStringLiteral("4.10.2557.0-win-x64"));
}

TEST(CdmInstall, ModuleMustBeARegularFile)
{
  CacheFolder cache;
  cache.install(QString(), QStringLiteral("4.10.2557.0-win-x64"), false);
  const QDir folder(QDir(cache.path()).filePath(QStringLiteral("4.10.2557.0-win-x64")));
  ASSERT_TRUE(folder.mkdir(QString::fromLatin1(kCdmModuleFileName)));
  EXPECT_TRUE(findInstalledCdm().folder.isEmpty());
}

// A link named "Widevine" is not the install folder: neither the search nor an installation goes
// where it points; the cache folder is used, as when there is no "Widevine" folder at all.
TEST(CdmInstall, ALinkInPlaceOfTheInstallFolderIsNotFollowed)
{
  CacheFolder cache;
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  QFile module(QDir(outside.path()).filePath(QStringLiteral("4.10.9999.0-win-x64/widevinecdm.dll")));
  ASSERT_TRUE(QDir(outside.path()).mkdir(QStringLiteral("4.10.9999.0-win-x64")));
  ASSERT_TRUE(module.open(QIODevice::WriteOnly));
  module.close();
  const QString place = QDir(cache.path()).filePath(QStringLiteral("Widevine"));
  const QString cacheFolder = QDir(cache.path()).absolutePath();
  cache.install(QString(), QStringLiteral("4.10.2557.0-win-x64"));

  for (const QString& target : {outside.path(), QDir(outside.path()).filePath(QStringLiteral("missing"))})
  {
    SCOPED_TRACE(target.toStdString());
    QFile::remove(place);
    ASSERT_TRUE(QFile::link(target, place));
    TestLog::instance().forget();
    EXPECT_EQ(cdmInstallDir(), cacheFolder);
    EXPECT_TRUE(TestLog::instance().contains(QStringLiteral("is a link, not a folder")));
    EXPECT_EQ(folderName(findInstalledCdm()), QStringLiteral("4.10.2557.0-win-x64"));
  }
  // A file of that name is no folder either.
  QFile::remove(place);
  QFile file(place);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(cdmInstallDir(), cacheFolder);
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("4.10.9999.0-win-x64")});
}
