#pragma once
// The environment a test binary gives the program: set during static initialisation, before main
// and so before any thread, since the environment may be written only while the process has one
// thread. Declare them at namespace scope of the test file:
//     const EnvironmentFolder cache("DORV_CACHE_DIR");
//     const EnvironmentValue product("DORV_MEDIA_SERVER_INFO_PRODUCT", "Dorv Taldo for Windows");
// Each folder is its own, below one temporary folder of the process, and exists from the start; a
// test that needs it empty calls reset(), one that needs it gone calls remove(). The variables then
// name the same path for the whole run.
//
// Threads: construct before main only; reset and remove on the test's thread while nothing else
// uses the folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

class EnvironmentValue
{
public:
  EnvironmentValue(const char* name, const QByteArray& value) { ::setenv(name, value.constData(), 1); }
};

class EnvironmentFolder
{
public:
  explicit EnvironmentFolder(const char* variable) : m_path(root().filePath(QString::fromLatin1(variable)))
  {
    QDir().mkpath(m_path);
    ::setenv(variable, QFile::encodeName(m_path).constData(), 1);
  }

  const QString& path() const { return m_path; }
  QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

  // The folder again, empty.
  void reset() const
  {
    remove();
    QDir().mkpath(m_path);
  }
  void remove() const { QDir(m_path).removeRecursively(); }

private:
  static QDir root()
  {
    static QTemporaryDir dir;  // removed with everything in it when the process ends normally
    return QDir(dir.path());
  }

  QString m_path;
};
