#pragma once
// Where the decryption module is installed and which installed version is the newest.
//
// An installation is a version folder "<version>-win-x64" in the install folder, holding the
// module file. The install folder is "Widevine" in the cache folder when that is a folder (not a
// link to one), else the cache folder itself. Nothing there is used unless the cache folder, the
// install folder, the version folder and the module are this user's alone (core/OwnedFolder.h):
// another account could otherwise put its own module there. A version is four dot-separated decimal numbers whose second is the
// interface version (10); it compares by the other three.
//
// Threads: any thread; nothing here keeps state. A CdmInstallFolder is used by the thread that
// opened it.

#include "core/OwnedFolder.h"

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

// The install folder opened for use: its path and a descriptor of it, both empty when there is no
// cache folder or when the cache folder or "Widevine" is not this user's alone (logged).
struct CdmInstallFolder
{
  QString path;
  Descriptor descriptor;
};

// "Widevine" in the cache folder when that folder exists, else the cache folder. Only a folder of
// its own counts: a link named "Widevine" is not followed (and is logged), and the cache folder
// is the install folder then.
CdmInstallFolder openCdmInstallFolder();

// The path of openCdmInstallFolder; empty when it cannot be used.
QString cdmInstallDir();

struct InstalledCdm
{
  QString folder;  // absolute path of the version folder; empty when nothing is installed
  CdmVersion version;
};

// The newest complete installation: a version folder of the install folder, this user's alone,
// that holds the module as a regular file of this user's alone. Among equal versions the first
// the file system lists wins.
InstalledCdm findInstalledCdm();
InstalledCdm findInstalledCdm(const CdmInstallFolder& installFolder);
