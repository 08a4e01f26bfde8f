#pragma once
// One running instance per user: a lock file in the user-data folder, held until the process ends.
//
// Threads: main calls these on the GUI thread before the application object exists.

// Creates the user-data folder and takes "highlander.lock" in it, waiting at most 100 ms. A lock
// left by an ended process is taken over. False when the folder cannot be made or another
// instance holds the lock.
bool acquireSingleInstanceLock();

// Gives the lock up; main calls it only as the process ends.
void releaseSingleInstanceLock();
