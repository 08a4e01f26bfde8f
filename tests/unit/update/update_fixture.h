#pragma once
// Shared pieces of the updater tests: a private cache folder (DORV_CACHE_DIR, named before main
// and gone at the start of each test), a settings store on a file of its own, cached releases
// written as the downloader leaves them, and the log.

#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

inline QString sha1Hex(const QByteArray& data)
{
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A document of about 200 kB whose one internal entity, referenced 20 000 times between head and
// tail, would expand to about 3 GB.
inline QByteArray entityExpansion(const QByteArray& head, const QByteArray& tail)
{
  return "<!DOCTYPE d [<!ENTITY e \"" + QByteArray(140000, 'x') + "\">]>" + head + QByteArray("&e;").repeated(20000) +
         tail;
}

// A version with the build's form, ordered by delta: 0 is the build's own numbers, a positive
// delta moves its last number up, a negative one gives an older version ("0.0.<100 + delta>.0").
inline QString versionFromBuild(int delta, const QString& suffix = QStringLiteral("t"))
{
  const QString build = buildVersion();
  QStringList numbers = build.left(build.indexOf(QLatin1Char('-'))).split(QLatin1Char('.'));
  if (delta < 0)
    numbers = QStringList{QStringLiteral("0"), QStringLiteral("0"), QString::number(100 + delta), QStringLiteral("0")};
  else
    numbers.last() = QString::number(numbers.last().toInt() + delta);
  return numbers.join(QLatin1Char('.')) + QLatin1Char('-') + suffix;
}

inline const EnvironmentFolder updateCache("DORV_CACHE_DIR");

class UpdateCacheTest : public ::testing::Test
{
public:
  void SetUp() override
  {
    ASSERT_TRUE(root.isValid());
    log.forget();
    cache.remove();
  }

  std::shared_ptr<Settings> makeSettings()
  {
    auto file = std::make_shared<QSettings>(root.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    return std::make_shared<Settings>(QStringList{QStringLiteral("test")}, file);
  }

  struct CachedPackage
  {
    QByteArray bytes = "package bytes";
    QString fileName = QStringLiteral("Setup.exe");
    QString recordedHash;  // empty: the hash of bytes
    bool writePackage = true;
    QByteArray manifest;   // written and recorded when not empty
    QString manifestHash;  // recorded as given when not empty (overrides the manifest's own hash)
  };

  // Writes updates/<version>/release.xml and its packages as a finished download leaves them.
  QString cacheRelease(const QString& version, const CachedPackage& package)
  {
    const QDir packages = packagesDir(version);
    EXPECT_TRUE(QDir().mkpath(packages.path()));
    if (package.writePackage)
    {
      EXPECT_TRUE(writeFile(packages.filePath(package.fileName), package.bytes));
    }
    QString manifestHash = package.manifestHash;
    if (!package.manifest.isEmpty())
    {
      EXPECT_TRUE(writeFile(packages.filePath(QStringLiteral("manifest.xml.bz2")), package.manifest));
      if (manifestHash.isEmpty())
        manifestHash = sha1Hex(package.manifest);
    }
    const QString hash = package.recordedHash.isEmpty() ? sha1Hex(package.bytes) : package.recordedHash;
    QString record = QStringLiteral("<Release version=\"%1\"><Package file=\"/p/%2\" fileName=\"%2\" fileHash=\"%3\"")
                       .arg(version, package.fileName, hash);
    if (!manifestHash.isEmpty())
      record += QStringLiteral(" manifest=\"/p/m\" manifestHash=\"%1\"").arg(manifestHash);
    record += QStringLiteral("/></Release>");
    EXPECT_TRUE(writeFile(releaseRecord(version), record.toUtf8()));
    return packages.filePath(package.fileName);
  }

  static QString releaseRecord(const QString& version)
  {
    return updateDir(version).filePath(QStringLiteral("release.xml"));
  }

  QTemporaryDir root;
  TestLog& log = TestLog::instance();
  const EnvironmentFolder& cache = updateCache;
};
