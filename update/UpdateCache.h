#pragma once
// The update cache on disk ("updates" in the cache folder, one folder per release) and the rules
// its names follow.
//
// Threads: any thread; nothing here keeps state.

#include "core/OwnedFolder.h"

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

// updatesDir opened for use: it and the cache folder above it must be this user's alone (see
// core/OwnedFolder.h), or the descriptor is invalid.
Descriptor openUpdatesFolder();

// The folder name in updates, or its "packages" folder, opened for use under the same rule; an
// invalid descriptor when it is missing, a link or not this user's alone.
Descriptor openCacheFolder(int updates, const QString& name);
Descriptor openPackagesFolder(int release);

// Removes the entry name of the held updates folder: a symbolic link goes as a link (its target is
// never touched), a folder with its content, anything else as a file; all through descriptors.
// True when nothing is left under the name.
bool removeCacheEntry(int updates, const QString& name);

// Whether a symbolic link stands anywhere on the way from updatesDir to path (updatesDir and path
// included; parts that do not exist yet are no link). Nothing is written through one: a link
// planted in the cache would lead the write outside it. Also true for a path outside updatesDir.
bool hasLinkInCache(const QString& path);
