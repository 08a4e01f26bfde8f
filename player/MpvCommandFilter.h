#pragma once
// The page's player commands are libmpv command strings. Some libmpv commands reach far beyond
// playback: they start programs, load code, write or delete files, bind keys or end the player,
// and some options name files, sockets or scripts. A text holding any such command (anywhere in a
// ";" chain, behind any prefix) is refused as a whole. Pure function; any thread.

#include <QString>

// The first command or option of the text that is not allowed, or an empty text when the whole
// text may run.
QString refusedMpvCommand(const QString& text);
