#pragma once
// The update cache on disk ("updates" in the cache folder, one folder per release) and the rules
// its names follow.
//
// Threads: any thread; nothing here keeps state.

#include <QString>
#include <QStringList>

// Whether the cache folder is known. An empty path would name the current folder, so nothing is
// removed from an update cache without one.
bool hasCacheFolder();

// A release's "version" and a package's "fileName" name one entry inside the cache: not empty,
// neither "." nor "..", and without "/", "\" or ":".
bool isSingleName(const QString& name);

// The names of the release folders in updatesDir, in listing order (unsorted). A symbolic link to
// a folder is listed too.
QStringList cachedReleaseNames();

// Removes a cache entry: a symbolic link goes as a link (its target is never touched), a folder
// with its content, anything else as a file. True when nothing is left under the path.
bool removeCacheEntry(const QString& path);
