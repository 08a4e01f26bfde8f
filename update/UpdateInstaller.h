#pragma once
// Installation of a cached release at start: the greatest cached release newer than the running
// build is verified against the hashes of its "release.xml", its record is removed and its
// package is started, detached, as the release installer with "/S" and "/D=<program folder>".
// Only that newest candidate is tried.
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
  // The package file (and the manifest, when the package records a hash for it) match.
  bool verify(const QDomElement& release) const;
  // True when the installer was started.
  bool install(const QDomElement& release);
  bool launchInstaller(QFile& package, QFile& manifest);
  // Removes the whole update cache; false at the first entry that cannot be removed.
  bool clearCache();
};
