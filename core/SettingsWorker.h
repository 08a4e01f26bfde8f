#pragma once
// Writes the settings file on the settings thread.
//
// Threads: created on the constructing thread and moved to the settings thread before the thread
// starts. Its signals may be emitted from any thread; each is connected (queued) to the slot of
// the same role, so the changes reach the file on the settings thread in the order they were
// emitted. The worker opens its own QSettings on the settings thread at the first change and is
// the only one to use it; finish closes it there.

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

class SettingsWorker : public QObject
{
  Q_OBJECT
public:
  // fileName: the INI file that this worker owns from now on.
  explicit SettingsWorker(const QString& fileName);
  ~SettingsWorker() override;

Q_SIGNALS:
  void clear();
  void remove(QString key);
  void setValue(QString key, QVariant value);

public Q_SLOTS:
  void doClear();
  void doRemove(QString key);
  void doSetValue(QString key, QVariant value);

  // Queued behind every change sent before it: writes the file, closes it and ends the
  // settings thread's event loop.
  void finish();

private:
  QSettings& file();
  void scheduleFlush();
  void flush();

  const QString m_fileName;
  std::unique_ptr<QSettings> m_file;
  bool m_flushPending = false;
  bool m_lastWriteFailed = false;
};
