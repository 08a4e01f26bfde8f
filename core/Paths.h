#pragma once
// The folders of the installation, of the user's data, cache and log, and the settings file.
// Environment overrides are read anew on every call and count as set even when empty.
// No function here but makePrivateFolder creates a folder. Any thread may call them.

#include <QDir>
#include <QString>

void setProgramPath(const QString& path);
QString applicationDir();
QString userDataDir();
QString cacheDir();
QString logDir();
QString storageIniPath();
QString resourcePath(const QString& name);

// Creates the folder and its missing parents, each readable by the user only (0700); folders
// that exist are left as they are. False when one cannot be made.
bool makePrivateFolder(const QString& path);

QDir cacheDirectory();
QDir updatesDir();
QDir updateDir(const QString& version);
QDir packagesDir(const QString& version);
