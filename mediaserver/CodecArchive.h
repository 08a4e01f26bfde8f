#pragma once
// Installs the one driver file of a downloaded codec archive into the codecs folder.
//
// Threads: any thread; each call works on its own files.

#include <QString>

#include <cstdint>
#include <string>

namespace mediaserver
{
constexpr std::uint64_t kMaxDriverBytes = std::uint64_t(64) << 20;

// kind is "decoder" or "encoder", driver the driver's name ([A-Za-z0-9_-]). The archive must hold
// exactly one regular entry, named "lib<driver>_<kind>.dylib", at most kMaxDriverBytes unpacked,
// of the size and CRC it declares. It is written to a temporary file in codecsDir and renamed over
// its place, which is refused when a link stands there. False with the reason otherwise, and
// nothing is left behind. installedPath is the file's path on success.
bool installDriver(const QString& archivePath, const QString& codecsDir, const std::string& driver,
                   const std::string& kind, QString& installedPath, std::string& error);
}  // namespace mediaserver
