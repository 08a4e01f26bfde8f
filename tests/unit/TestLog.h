#pragma once
// The program's log written into a temporary folder, for tests that read the lines back; Qt's
// own warnings (QML errors among them) reach it through the logger's message handler. Started
// once per test binary; lines() answers what was logged since the previous call.
//
// Threads: GUI thread only (lines logged from other threads land in the same file).

#include "core/Log.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QTest>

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
    QFile file(m_dir.filePath("unit-test.log"));
    if (!file.open(QIODevice::ReadOnly))
      return {};
    file.seek(m_offset);
    const QByteArray data = file.readAll();
    m_offset += data.size();
    return QString::fromUtf8(data).split('\n', Qt::SkipEmptyParts);
  }

  // Whether any line since the previous call contains the text.
  bool contains(const QString& text) { return !lines().filter(text).isEmpty(); }

  // Waits until a line holding one of the texts arrives; keeps every line read meanwhile for
  // seen().
  bool waitForLine(const QStringList& texts, int timeoutMs = 30000)
  {
    return QTest::qWaitFor([&] {
      m_seen << lines();
      for (const QString& text : texts)
        if (!m_seen.filter(text).isEmpty())
          return true;
      return false;
    }, timeoutMs);
  }
  bool seen(const QString& text)
  {
    m_seen << lines();
    return !m_seen.filter(text).isEmpty();
  }
  void forget()
  {
    lines();
    m_seen.clear();
  }

private:
  TestLog()
  {
    ::setenv("DORV_LOG_DIR", m_dir.path().toUtf8().constData(), 1);
    Logger::instance().initialize("unit-test");
    Logger::instance().setLogLevel(LogLevel::VeryVerbose);
    lines();
  }

  QTemporaryDir m_dir;
  qint64 m_offset = 0;
  QStringList m_seen;
};
