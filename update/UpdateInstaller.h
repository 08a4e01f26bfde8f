#pragma once
// Installation of a cached release at start: the greatest cached release newer than the running
// build is verified against the hashes of its "release.xml", its record is removed and its
// package is started, detached, as the release installer with "/S" and "/D=<program folder>".
// Only that newest candidate is tried.
//
// What starts is a copy: the package is read through one descriptor (never through a link) into a
// fresh 0700 folder beside the packages folder and hashed on the way, so the bytes checked are
// the bytes started, whatever replaces the package meanwhile. The release record is read within a
// size cap and without any document type declaration.
//
// Threads: the GUI thread, at start, before any check can write the cache. No state.

#include <QDomElement>
#include <QObject>

class QFile;

class UpdateInstaller : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;

  // The newest installable cached release, or a null element.
  QDomElement findCachedRelease() const;
  // Whether the package is hashed here, or left to the copy that hashes the bytes it starts.
  enum class PackageHash
  {
    Checked,
    LeftToCopy,
  };
  // The package file (and the manifest, when the package records a hash for it) match.
  bool verify(const QDomElement& release, PackageHash packageHash = PackageHash::Checked) const;
  // True when the installer was started.
  bool install(const QDomElement& release);
  bool launchInstaller(QFile& package, QFile& manifest);
  // The path of a verified copy of the release's package in a fresh folder of its own, or an
  // empty text (logged) when the package cannot be copied or its bytes do not match.
  QString copyVerifiedPackage(const QDomElement& release) const;
  // Removes the whole update cache; false at the first entry that cannot be removed.
  bool clearCache();
};
