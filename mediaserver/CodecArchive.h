#pragma once
// Installs the one driver file of a downloaded codec archive into the codecs folder.
//
// Threads: any thread; each call works on its own files.

#include <QString>

#include <cstdint>
#include <string>

namespace mediaserver
{
class OpenFolder;

constexpr std::uint64_t kMaxDriverBytes = std::uint64_t(64) << 20;

// The file a driver of the kind ("decoder" or "encoder") is installed as:
// "lib<library>_<kind>.dylib", the library being the driver's own name except for the few
// drivers whose file is named after another (the service's "roqvideo" decoder is "roq").
std::string driverFileName(const std::string& driver, const std::string& kind);

// kind is "decoder" or "encoder", driver the driver's name ([A-Za-z0-9_-]). The archive must hold
// exactly one regular entry, named driverFileName(driver, kind), at most kMaxDriverBytes unpacked,
// of the size and CRC it declares. It is written to a temporary file in the folder and renamed
// over its place, which is refused when a link stands there; both go through the folder's
// descriptor. False with the reason otherwise, and nothing is left behind. installedPath is the
// file's path on success.
bool installDriver(const QString& archivePath, const OpenFolder& codecsDir, const std::string& driver,
                   const std::string& kind, std::string& installedPath, std::string& error);
}  // namespace mediaserver
