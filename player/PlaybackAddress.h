#pragma once
// Which addresses the page may hand to playback: an item's, an external subtitle's and a licence
// server's. libmpv opens far more than media through an address (a filter graph, the screen, a
// descriptor it then closes, memory, a timeline of other addresses), so only the protocols listed
// in PlaybackAddress.cpp pass: http, https and local files (a plain path or a file: URL).
//
// The check reads the address as libmpv does: a protocol is what stands before the first "://"
// when it is a well-formed scheme (a letter, then letters, digits, '+', '-' or '.'), compared
// without regard to case; anything else is a file name. A local file must be a regular file once
// its links are followed, and none under /proc or /dev: those name the program's own descriptors,
// memory and environment, and the machine's devices. A name with nothing behind it is left to
// libmpv, which reports the failed open. No address holds a NUL, CR or LF.
//
// Threads: any thread. playbackProtocol is pure; isPlaybackAddress looks at the file system for a
// local file, so it runs where a wait on the disk is allowed (the engine thread).

#include <QString>

// The protocol libmpv would open the address with, in lower case; empty for a plain file name.
QString playbackProtocol(const QString& address);
// True when playback may open the address. An empty address is not checked here: it names
// nothing to open, and the callers treat it as "none".
bool isPlaybackAddress(const QString& address);
