#pragma once
// The media library build's decryption hook: the program hands over three callbacks, which the
// library's demuxer calls when a stream with protection data starts, for every packet of such a
// stream, and when the stream ends. Debian's FFmpeg (and so libmpv's) has no such hook and never
// calls them; here the call keeps the record, so that tests and a demuxer of their own can call
// what the program registered.
//
// Threads: any thread may register or read; the record is copied under a leaf mutex, and the
// callbacks themselves run on whichever thread calls them (the library's demuxing thread).

struct AVFormatContext;
struct AVPacket;
struct AVStream;

extern "C"
{
  struct DecryptionCallbacks
  {
    int (*initStream)(AVFormatContext* context, AVStream* stream);
    int (*closeStream)(AVFormatContext* context, AVStream* stream);
    int (*decrypt)(AVFormatContext* context, AVPacket* packet);
  };

  // Copies the record; null clears it.
  void avformat_set_decryption_callbacks(const DecryptionCallbacks* callbacks);
}

namespace medialib
{
// The record last registered; every pointer null before the first registration.
DecryptionCallbacks registeredDecryptionCallbacks();
}  // namespace medialib
