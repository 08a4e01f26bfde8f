#pragma once
// The media library build's call that makes FFmpeg look at its codecs folder again before its next
// codec listing. Debian's FFmpeg loads no codec drivers from a folder, so here the call only counts:
// the listing is FFmpeg's built-in set either way.
//
// Threads: any thread.

extern "C" void av_set_needs_rescan(void);

namespace medialib
{
// How many times av_set_needs_rescan has been called in this process.
unsigned long rescanCount();
}  // namespace medialib
