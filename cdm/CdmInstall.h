#pragma once
// Where the decryption module is installed and which installed version is the newest.
//
// An installation is a version folder "<version>-win-x64" in the install folder, holding the
// module file. The install folder is "Widevine" in the cache folder when that is a folder (not a
// link to one), else the cache folder itself. A version is four dot-separated decimal numbers whose second is the
// interface version (10); it compares by the other three.
//
// Threads: any thread; nothing here keeps state.

#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>

// The three compared numbers of a module version (first, third, fourth); the empty version is
// lower than every real one.
struct CdmVersion
{
  bool valid = false;
  std::array<uint64_t, 3> numbers{};

  friend auto operator<=>(const CdmVersion&, const CdmVersion&) = default;
};

inline constexpr char kCdmModuleFileName[] = "widevinecdm.dll";
inline constexpr char kCdmVersionFolderSuffix[] = "-win-x64";

// The version of exactly "a.b.c.d" (decimal numbers, nothing around them) with b = 10; the empty
// version for any other text.
CdmVersion cdmVersionFromText(QStringView text);

// The version of a folder named exactly "<version>-win-x64"; the empty version otherwise.
CdmVersion cdmVersionFromFolderName(QStringView name);

// "Widevine" in the cache folder when that folder exists, else the cache folder. Only a folder of
// its own counts: a link named "Widevine" is not followed (and is logged), and the cache folder
// is the install folder then.
QString cdmInstallDir();

struct InstalledCdm
{
  QString folder;  // absolute path of the version folder; empty when nothing is installed
  CdmVersion version;
};

// The newest complete installation: a version folder of the install folder that holds the module
// as a regular file. Among equal versions the first the file system lists wins.
InstalledCdm findInstalledCdm();
