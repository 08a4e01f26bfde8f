#pragma once
// Files the player tests write for themselves: configurations, subtitles, scripts and the files
// a refused address must leave as they were. Any thread.

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes the file with the content, replacing one that is there; whether all of it was written.
inline bool writeTestFile(const QString& path, const QByteArray& content)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
