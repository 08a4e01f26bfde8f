#pragma once
// Installation of a cached release at start: the greatest cached release newer than the running
// build is verified against the hashes of its "release.xml", its record is removed and its
// package is started, detached, as the release installer with "/S" and "/D=<program folder>".
// Only that newest candidate is tried.
//
// What starts is a copy, started through its descriptor: the package is read through one
// descriptor (never through a link, never a FIFO or device, never past the package cap) into a
// fresh 0700 folder beside the packages folder and hashed on the way; the copy is written and
// reopened through that folder's own descriptor, and the program that starts is the file so
// opened, not whatever its path names by then. So the bytes checked are the bytes started,
// whatever replaces the package or the folder meanwhile. Nothing cached is used unless every
// folder from the cache folder down to it, and every file read there, is this user's alone (see
// core/OwnedFolder.h): another account could otherwise plant its own record and package. The
// release record is opened once, without waiting on a FIFO, and checked and read through that
// descriptor. The installer inherits no descriptor above 2 but the one it starts from. The release
// record is read within a size cap and without any document type declaration; the manifest is
// hashed as a regular file within the package cap. A copy that does not start is removed through
// the descriptors it holds, never by path. A script's interpreter reads the script through the
// descriptor's path after the exec, where a failure would go unheard: the start checks, just before
// the exec, that the path leads to the copy, and is reported failed when it does not.
//
// Threads: the GUI thread, at start, before any check can write the cache. No state but the cap,
// fixed when the installer is made, the descriptor folder, and the record last read, which owns the
// release it answered.

#include "core/OwnedFolder.h"
#include "update/UpdateEndpoint.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QObject>

#include <memory>

class QFile;

// A verified copy of a release's package: where it lies, and a read-only descriptor of the bytes
// that were hashed, which closes with the copy. The descriptor, not the path, is what starts. The
// copy holds its release folder and its own fresh folder open, and removes that folder through
// them when it ends, unless it was kept for the installer that runs from it.
class VerifiedCopy
{
public:
  VerifiedCopy(Descriptor release, Descriptor folder, const QByteArray& folderName, const QString& path);
  ~VerifiedCopy();
  VerifiedCopy(const VerifiedCopy&) = delete;
  VerifiedCopy& operator=(const VerifiedCopy&) = delete;

  const QString& path() const { return m_path; }
  // The fresh folder that holds the copy alone.
  QString folder() const;
  int descriptor() const { return m_program.get(); }
  int releaseFolder() const { return m_release.get(); }
  int copyFolder() const { return m_folder.get(); }
  void setProgram(Descriptor program) { m_program = std::move(program); }
  // The installer runs from the copy: it stays on disk.
  void keep() { m_kept = true; }

private:
  Descriptor m_release;
  Descriptor m_folder;
  Descriptor m_program;
  QByteArray m_folderName;
  QString m_path;
  bool m_kept = false;
};

class UpdateInstaller : public QObject
{
  Q_OBJECT
public:
  // A package or manifest over maxPackageBytes is never read and never installable.
  explicit UpdateInstaller(QObject* parent = nullptr, qint64 maxPackageBytes = UpdateEndpoint::DefaultMaxPackageBytes);

  // The newest installable cached release, or a null element. The element lives in the installer's
  // copy of the record (a node never outlives its document): valid until the next call or the
  // installer's end.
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
  // Starts the copy's descriptor (not its path) detached, in a session of its own. True once the
  // installer runs: a script only when its interpreter can read it through its descriptor (see
  // setDescriptorFolder). A start that fails is logged with why.
  bool launchInstaller(const VerifiedCopy& package, QFile& manifest);
  // A verified copy of the release's package in a fresh folder of its own; null (logged) when the
  // package cannot be copied or its bytes do not match.
  std::unique_ptr<VerifiedCopy> copyVerifiedPackage(const QDomElement& release) const;
  // Removes the whole update cache; false at the first entry that cannot be removed.
  bool clearCache();

  // The folder where a started script's interpreter finds the descriptor it reads the script
  // from: the kernel names it /dev/fd/<fd>. A start is checked against it, so a test can stand for
  // a system without it by naming a folder that does not exist.
  void setDescriptorFolder(const QByteArray& folder) { m_descriptorFolder = folder; }

private:
  qint64 m_maxPackageBytes;
  QByteArray m_descriptorFolder = QByteArrayLiteral("/dev/fd");
  mutable QDomDocument m_record;  // the release record findCachedRelease read last
};
