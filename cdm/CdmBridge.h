#pragma once
// The three callbacks the media library calls for protected streams, as CdmHost::startup hands
// them over: a stream with protection data starts, a packet is read, a stream ends.
//
// Threads: the media library's demuxing thread; several streams of one item share it.

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// 1 when a host took the stream, else 0.
int cdmInitStream(AVFormatContext* context, AVStream* stream);
// Always 0.
int cdmCloseStream(AVFormatContext* context, AVStream* stream);
// 1 when the packet is clear now, 0 when no host serves its stream (or it is empty),
// AVERROR_UNKNOWN when decryption failed.
int cdmDecryptPacket(AVFormatContext* context, AVPacket* packet);
