#pragma once
// The process-wide registry of decryption hosts: the loaded module's instance entry point, the
// hosts by key system and the hosts by stream. It exists from the first use to the end of the
// process; the media library's callbacks carry no user data, so they find it here.
//
// Threads: any thread (in practice the media library's demuxing thread, and the GUI thread for
// setLicenseUrlSource). The registry lock (cdmMutex in CdmRegistry.cpp) guards the maps, the
// entry point and the module loading; a host lock may be taken under it, never the reverse. A host
// is constructed, including its module's initialisation, under the registry lock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

struct AVStream;

class CdmHost;
class LicenseUrlSource;

// The Widevine DRM system id, edef8ba9-79d6-4ace-a3c8-27dcd51d21ed, in this byte order.
inline constexpr std::array<uint8_t, 16> kWidevineSystemId = {0xed, 0xef, 0x8b, 0xa9, 0x79, 0xd6, 0x4a, 0xce,
                                                              0xa3, 0xc8, 0x27, 0xdc, 0xd5, 0x1d, 0x21, 0xed};

// True when the system id is Widevine's.
inline bool isWidevineSystemId(const uint8_t* systemId, uint32_t systemIdSize)
{
  return systemId && systemIdSize == kWidevineSystemId.size() &&
         std::equal(kWidevineSystemId.begin(), kWidevineSystemId.end(), systemId);
}

// The host lookup handed to the module: the user data (the host) for interface version 10, else
// null.
void* getCdmHost(int hostInterfaceVersion, void* userData);

// Where hosts made from now on read the licence URL; the registry keeps a share until the process
// ends.
void setLicenseUrlSource(std::shared_ptr<const LicenseUrlSource> licenseUrls);
// The source handed over, or null before.
std::shared_ptr<const LicenseUrlSource> licenseUrlSource();

// Records that the host serves the stream; true when the stream had a host before.
bool recordStreamHost(const AVStream* stream, CdmHost* host);
// Removes the stream and, when a host served it, asks that host to close its session, all under
// the registry lock.
void closeStreamHost(const AVStream* stream);
