#pragma once
// Downloads codec drivers into the codecs folder (TikoSettings::GetCodecsDir).
//
// A fetch asks the codec service for "<DORV_CODEC_SERVICE_URL>/decoders/<driver>.zip" (or
// ".../encoders/...") with one GET. The service address is read from the environment on every
// call; it must be https, or http to 127.0.0.1; redirects are not followed. The whole transfer
// must end within DORV_CODEC_SERVICE_TIMEOUT_MS milliseconds (read on every call; 120000 when
// unset), and the body is taken as sent (no content decoding) up to 65 MiB. The archive must hold
// exactly one regular file, named "lib<library>_decoder.dylib" (or "_encoder" for an encoder)
// after the driver asked for: the library is the driver's name, but for the few decoders whose
// file bears another ("roqvideo" installs "libroq_decoder.dylib"). It is at most 64 MiB, of the
// size and CRC it declares, written beside its final name and renamed into place, replacing an
// older file; a link in its place, or in place of the codecs folder, is refused. On any failure
// nothing of the fetch is left in the folder.
//
// Threads: the calls block the calling thread until the transfer has ended, without running its
// event loop; the transfer itself runs on a thread of the library's. Any thread may call them,
// several at once.

#include "DorvMediaServer/Export.h"

#include <string>

class DORV_MEDIA_SERVER_API TikoCodecFetcher
{
public:
  enum Status
  {
    Downloaded = 0,
    AlreadyDownloaded = 1,  // not answered by this library; callers treat it as Downloaded
    Unavailable = 2,        // no service, a transfer or archive failure, the time limit
    UnknownCodec = 3,       // a driver name outside [A-Za-z0-9_-], or the service answered 404
  };

  TikoCodecFetcher() = delete;

  static Status FetchDecoder(const std::string& driver);
  static Status FetchEncoder(const std::string& driver);
};
