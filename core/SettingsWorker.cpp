#include "core/SettingsWorker.h"

#include "core/Log.h"

#include <QSettings>
#include <QThread>

SettingsWorker::SettingsWorker(const QString& fileName)
  : m_fileName(fileName)
{
  connect(this, &SettingsWorker::clear, this, &SettingsWorker::doClear, Qt::QueuedConnection);
  connect(this, &SettingsWorker::remove, this, &SettingsWorker::doRemove, Qt::QueuedConnection);
  connect(this, &SettingsWorker::setValue, this, &SettingsWorker::doSetValue, Qt::QueuedConnection);
}

SettingsWorker::~SettingsWorker() = default;

QSettings& SettingsWorker::file()
{
  if (!m_file)
  {
    m_file = std::make_unique<QSettings>(m_fileName, QSettings::IniFormat);
    // Replace the file through a temporary one, never rewrite it in place.
    m_file->setAtomicSyncRequired(true);
  }
  return *m_file;
}

void SettingsWorker::doClear()
{
  file().clear();
  scheduleFlush();
}

void SettingsWorker::doRemove(QString key)
{
  // An empty key would make QSettings drop every key of the file.
  if (key.isEmpty())
    return;
  file().remove(key);
  scheduleFlush();
}

void SettingsWorker::doSetValue(QString key, QVariant value)
{
  if (key.isEmpty())
    return;
  file().setValue(key, value);
  scheduleFlush();
}

// One write per burst of changes: the flush is queued behind the changes already waiting.
void SettingsWorker::scheduleFlush()
{
  if (m_flushPending)
    return;
  m_flushPending = true;
  QMetaObject::invokeMethod(this, &SettingsWorker::flush, Qt::QueuedConnection);
}

void SettingsWorker::flush()
{
  m_flushPending = false;
  if (!m_file)
    return;
  m_file->sync();
  const bool failed = m_file->status() != QSettings::NoError;
  if (failed && !m_lastWriteFailed)
    logError("[Settings] Could not write the settings file %s.", m_fileName);
  else if (!failed && m_lastWriteFailed)
    logInfo("[Settings] The settings file %s is written again.", m_fileName);
  m_lastWriteFailed = failed;
}

void SettingsWorker::finish()
{
  flush();
  m_file.reset();
  QThread::currentThread()->quit();
}
