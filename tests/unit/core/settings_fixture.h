#pragma once
// Shared pieces of the settings tests: a settings file in a private temporary folder (or, for a
// test that calls useProgramsFile, the one storageIniPath() names) and raw access to it. The lines
// a test causes are read through TestLog::instance().tail().

#include "core/Settings.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// The folder DORV_STORAGE_INI_DIR names from before main.
inline const EnvironmentFolder settingsFolder("DORV_STORAGE_INI_DIR");

class SettingsFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("data/dorv.ini"));
    TestLog::instance();
  }

  // The fixture's file becomes the program's, storageIniPath(), in a folder that is gone until it
  // is written. Qt's settings cache tells files of one path apart by time and size only: a test
  // that writes this file again within a second writes a new size.
  void useProgramsFile()
  {
    settingsFolder.remove();
    m_path = settingsFolder.filePath(QStringLiteral("dorv.ini"));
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
