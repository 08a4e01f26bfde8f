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

// kind is "decoder" or "encoder". The archive must hold exactly one regular entry named
// "lib<name>_<kind>.dylib" (name of [A-Za-z0-9_-]), at most kMaxDriverBytes unpacked, with a
// good CRC; it is written beside its final name in codecsDir and renamed in. False with the
// reason otherwise, and nothing is left behind. installedPath is the file's path on success.
bool installDriver(const QString& archivePath, const QString& codecsDir, const std::string& kind,
                   QString& installedPath, std::string& error);
}  // namespace mediaserver
