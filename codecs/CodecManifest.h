#pragma once
// The codec manifest: which decoder and encoder drivers exist, which can be downloaded, and the
// hardware accelerators (only logged). One row per driver, in the manifest's order.
//
// Constant data; any thread.

#include <span>

struct CodecManifestRow
{
  const char* codec;
  int external;  // 1: the driver can be downloaded
  const char* driver;
  const char* library;
  const char* profiles;  // comma-separated, or null for every profile
  int unused;            // 2 in every row
  const char* tag;       // "mf", "nvdec", "dxva2", "qsv", "nvenc", "zra", or null
};

extern const char* const kCodecManifestVersion;
extern const char* const kCodecManifestVariation;

std::span<const CodecManifestRow> decoderManifest();
std::span<const CodecManifestRow> encoderManifest();
std::span<const CodecManifestRow> hwAccelManifest();
