#pragma once
// The program's log written into a temporary folder, for tests that read the lines back.
// Started once per test binary; lines() answers what was logged since the previous call.

#include "core/Log.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>

class TestLog
{
public:
  static TestLog& instance()
  {
    static TestLog* log = new TestLog;
    return *log;
  }

  QStringList lines()
  {
    QFile file(m_dir.filePath("bridge-test.log"));
    if (!file.open(QIODevice::ReadOnly))
      return {};
    file.seek(m_offset);
    const QByteArray data = file.readAll();
    m_offset += data.size();
    return QString::fromUtf8(data).split('\n', Qt::SkipEmptyParts);
  }

  // Whether any line since the previous call contains the text.
  bool contains(const QString& text) { return !lines().filter(text).isEmpty(); }

private:
  TestLog()
  {
    ::setenv("DORV_LOG_DIR", m_dir.path().toUtf8().constData(), 1);
    Logger::instance().initialize("bridge-test");
    Logger::instance().setLogLevel(LogLevel::VeryVerbose);
    lines();
  }

  QTemporaryDir m_dir;
  qint64 m_offset = 0;
};
