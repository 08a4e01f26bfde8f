/*
 * Hands the media library its three decryption callbacks and routes each one to a CdmHost. startup
 * stores the licence URL source, registers the callbacks and starts the module's update thread.
 * When a stream starts, a host is looked for among its protection systems. A packet goes to its
 * stream's host, and a stream that has no host yet is started first. When a stream ends, its host
 * is released.
 */
#include "cdm/CdmBridge.h"

#include "cdm/CdmDownload.h"
#include "cdm/CdmHost.h"
#include "cdm/CdmRegistry.h"
#include "cdm/LicenseUrlSource.h"
#include "core/Log.h"
#include "platform/medialib/DecryptionCallbacks.h"
#include "platform/medialib/FFmpegLibrary.h"

#include <cstring>
#include <memory>

namespace
{
const std::string kLogContext = "Widevine";

struct InitInfoDeleter
{
  void operator()(AVEncryptionInitInfo* info) const { ffmpeg().av_encryption_init_info_free(info); }
};

bool licenseUrlGiven()
{
  const auto source = licenseUrlSource();
  return source && source->hasUrl();
}
}  // namespace

int cdmInitStream(AVFormatContext* context, AVStream* stream)
{
  ScopedLogContext logContext(kLogContext);
  // Only DASH input with a licence URL is handled; any other stream is left as it is and answered
  // 0.
  if (!context->iformat || std::strcmp(context->iformat->name, "dash") != 0 || !licenseUrlGiven())
    return 0;
  size_t sideSize = 0;
  const uint8_t* side = ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &sideSize);
  if (!side)
    return 0;
  const std::unique_ptr<AVEncryptionInitInfo, InitInfoDeleter> list(
    ffmpeg().av_encryption_init_info_get_side_data(side, sideSize));
  if (!list)
  {
    logWarning("Couldn't parse side data.");
    return 0;
  }
  // Entries are tried in list order, and the first host that takes the stream ends the search.
  for (const AVEncryptionInitInfo* entry = list.get(); entry; entry = entry->next)
  {
    CdmHost* const host = CdmHost::get(entry->system_id, entry->system_id_size);
    if (host && host->initStream(*entry, stream))
      return 1;
  }
  logWarning("No readable init data.");
  return 0;
}

int cdmCloseStream(AVFormatContext*, AVStream* stream)
{
  ScopedLogContext logContext(kLogContext);
  closeStreamHost(stream);
  return 0;
}

int cdmDecryptPacket(AVFormatContext* context, AVPacket* packet)
{
  ScopedLogContext logContext(kLogContext);
  // An index outside the stream array is answered 0 before it can index context->streams.
  if (packet->size == 0 || packet->stream_index < 0 || unsigned(packet->stream_index) >= context->nb_streams)
    return 0;
  AVStream* const stream = context->streams[packet->stream_index];
  CdmHost* host = CdmHost::forStream(stream);
  // A stream whose start was not reported, or failed, is tried again with each of its packets.
  if (!host && cdmInitStream(context, stream) > 0)
    host = CdmHost::forStream(stream);
  if (!host)
    return 0;
  return host->decrypt(context, packet) ? 1 : AVERROR_UNKNOWN;
}

void CdmHost::startup(std::shared_ptr<const LicenseUrlSource> licenseUrls)
{
  setLicenseUrlSource(std::move(licenseUrls));
  // The table is static, so it outlives this call and the library can keep using it.
  static const DecryptionCallbacks callbacks = {&cdmInitStream, &cdmCloseStream, &cdmDecryptPacket};
  avformat_set_decryption_callbacks(&callbacks);
  startCdmUpdateThread();
}
