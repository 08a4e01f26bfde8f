#pragma once
// One running instance per user: a lock file in the user-data folder, held until the process ends.
//
// Threads: main calls these on the GUI thread before the application object exists.

#include <QString>

// Creates the user-data folder (0700) and takes "highlander.lock" in it, waiting at most 100 ms.
// A lock left by an ended process, and one that names no process (empty or junk, and not just
// being written), is taken over. False when the folder cannot be made or another instance holds
// the lock. problem, when given, tells why a start is refused for a reason the user must see
// to: a lock that is not a regular file, cannot be read, or names another host; it stays empty
// when another instance simply runs.
bool acquireSingleInstanceLock(QString* problem = nullptr);

// Gives the lock up; main calls it only as the process ends.
void releaseSingleInstanceLock();
