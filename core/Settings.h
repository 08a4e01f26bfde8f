#pragma once
// The settings store: the INI settings file read into a cache at start, every read answered from
// the cache, every write handed to SettingsWorker on the settings thread.
//
// The file: a symbolic link is followed only to a regular file (whose mode is kept); anything
// else that is not a regular file (a device, a FIFO, a folder, a link loop) is refused with an
// Error, and the store then keeps its values in memory and never writes there. A UTF-8
// byte-order mark at the start is dropped before the file is read. See SettingsWorker for how
// the file is written.
//
// Threads: constructed and destroyed on one thread (the GUI thread in the program); during
// construction the file given by the caller is read on that thread only, and is not used by the
// store afterwards. get, set, remove, subKeys and restoreDefaults may be called from any thread.
// m_mutex guards m_cache and m_writePending; it is never held while onChanged or
// onDefaultsRestored is emitted. Under it only Qt's own event-posting lock is taken (the queued
// call that asks the worker to write). The signals are emitted on the caller's thread. The parser
// is read-only after construction and is read without the lock.
//
//
// Keys are a group and a name joined by "/". Every key is normalised the way the INI file stores
// it: repeated slashes collapse and leading and trailing ones go, so "web//a/" is "web/a". A
// change whose key is empty after that is ignored with a warning.

#include "core/CommandParser.h"
#include "core/SettingsKeys.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QCoreApplication;
class QSettings;
class QThread;
class SettingsWorker;

class Settings : public QObject
{
  Q_OBJECT
public:
  // The value type of "ui/keepOnTop".
  enum KeepOnTopFlag
  {
    Never = 0,
    Playing = 1,
    Always = 2
  };
  Q_ENUM(KeepOnTopFlag)

  // The program's store: file is the INI settings file that main opened; the application's
  // arguments are processed (an unknown option ends the process with exit code 1). application
  // may be null: then no command line is processed. A null file opens storageIniPath().
  Settings(QCoreApplication* application, std::shared_ptr<QSettings> file);
  // As above with the given arguments in place of the application's (the first is the program).
  Settings(const QStringList& arguments, std::shared_ptr<QSettings> file);
  // Opens its own file on storageIniPath() and processes no command line (an element from QML).
  // A null file above does the same.
  Settings();
  // Every change made before is in the file when this returns.
  ~Settings() override;

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Changes the value and emits onChanged(key, value). A null value removes, as remove does.
  void set(const QString& key, const QVariant& value);
  // Removes the key and every key below it, then emits onChanged(key, invalid).
  void remove(const QString& key);
  // Empties the cache and the file, stores "version" = 1 and emits onDefaultsRestored.
  void restoreDefaults();
  // The names of the cached keys below key, without the "key/" prefix, in key order; deeper keys
  // keep their inner "/". No command-line overlay and no conversion.
  QStringList subKeys(const QString& key) const;

  // For main, before it opens the file itself: false when the store will refuse the file (then
  // nothing may open it); drops a byte-order mark. Logs nothing: the store reports the refusal.
  static bool prepareFileForReading(const QString& path);
  // For main, before the first thread: the address "127.0.0.1:<port>" for the web engine's
  // developer tools (QTWEBENGINE_REMOTE_DEBUGGING) when "debug/webInspectorPort" of the file (one
  // with "version", which the store keeps), or else of the command line, is a whole port from 1
  // to 65535; nothing otherwise. Logs nothing: the store logs the port, or why it is ignored,
  // when it is constructed.
  static std::optional<QString> webInspectorAddress(const QSettings* file, const QStringList& arguments);

public Q_SLOTS:
  // The value with the command-line overlay of the debug keys, converted: a value that is a
  // whole number within 32 bits comes back as int (a bool as 1 or 0), the texts "true" and
  // "false" as bool, anything else unchanged. An absent key gives an invalid QVariant.
  QVariant get(const QString& key) const;

Q_SIGNALS:
  void onChanged(QString key, QVariant value);
  void onDefaultsRestored();

private:
  void construct(const QStringList* arguments, std::shared_ptr<QSettings> file);
  void prepareFile(const QString& fileName, bool followedLink);
  std::optional<QMap<QString, QVariant>> takeSnapshot();
  void keepDamagedCopy(const QString& fileName);
  void migrateVisibility();
  void logWebInspectorPort();
  // A null value removes the key and its sub-keys; anything else is written. No signal.
  void store(const QString& key, const QVariant& value);

  // Declared before the worker, so the worker is gone before its thread object.
  std::unique_ptr<QThread> m_thread;
  std::unique_ptr<SettingsWorker> m_worker;
  // A value as stored, and as get answers it for a key without a command-line option.
  struct CachedValue
  {
    QVariant stored;
    QVariant converted;
  };
  static CachedValue cached(const QVariant& value);

  mutable QMutex m_mutex;
  QMap<QString, CachedValue> m_cache;  // guarded by m_mutex
  bool m_writePending = false;         // guarded by m_mutex: a write is asked for and not yet taken
  CommandParser m_parser;
};

// Makes Settings::KeepOnTopFlag known to QML as "Settings" in the module "Dorv" 1.0.
void registerSettingsQmlType();
