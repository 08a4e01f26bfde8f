#pragma once
// Shared pieces of the settings tests: a settings file in a private temporary folder, raw access
// to it, and a tail of the process log.

#include "core/Log.h"
#include "core/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// Sends the process log to a file of its own once, so tests can read the lines they caused.
class LogTail
{
public:
  LogTail() : m_start(file().size()) {}

  QString text() const
  {
    QFile log(path());
    if (!log.open(QIODevice::ReadOnly))
      return QString();
    log.seek(m_start);
    return QString::fromUtf8(log.readAll());
  }

  static QString path()
  {
    static const QString logPath = [] {
      static QTemporaryDir dir;
      qputenv("DORV_LOG_DIR", QFile::encodeName(dir.path()));
      Logger::instance().initialize("settings-test");
      return dir.filePath(QStringLiteral("settings-test.log"));
    }();
    return logPath;
  }

private:
  static QFile& file()
  {
    static QFile log(path());
    return log;
  }

  qint64 m_start;
};

class SettingsFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("data/dorv.ini"));
    LogTail::path();
  }

  QString iniPath() const { return m_path; }

  // Writes the file's raw text, creating its folder.
  void writeIni(const QByteArray& text) const
  {
    QDir().mkpath(QFileInfo(m_path).path());
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  QByteArray readIni() const
  {
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The file as a fresh reader sees it, key by key.
  QMap<QString, QVariant> fileValues() const
  {
    QSettings file(m_path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString& key : file.allKeys())
      values.insert(key, file.value(key));
    return values;
  }

  std::unique_ptr<Settings> open(const QStringList& options = {}) const
  {
    return std::make_unique<Settings>(QStringList{QStringLiteral("DorvTaldo")} + options,
                                      std::make_shared<QSettings>(m_path, QSettings::IniFormat));
  }

  QTemporaryDir m_dir;
  QString m_path;
};
