#include "core/Settings.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SettingsWorker.h"
#include "core/Utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QtQml>

#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Debug keys that the command line fills when the file leaves them empty.
// key, option, whether the option is a flag
struct OverlayRow
{
  const char* key;
  const char* option;
  bool flag;
};

constexpr OverlayRow kOverlays[] = {
  {SettingsKeys::disableSplash.name,         "disable-splash",          true},
  {SettingsKeys::disableSystemDecoders.name, "disable-system-decoders", true},
  {SettingsKeys::disableUpdater.name,        "disable-updater",         true},
  {SettingsKeys::webInspectorPort.name,      "web-inspector",           false},
  {SettingsKeys::updateChannel.name,         "update-channel",          false},
  {SettingsKeys::url.name,                   "url",                     false},
};

const OverlayRow* overlayFor(const QString& key)
{
  if (!key.startsWith(QLatin1String("debug/")))
    return nullptr;
  for (const OverlayRow& row : kOverlays)
  {
    if (key == QLatin1String(row.key))
      return &row;
  }
  return nullptr;
}

// The key as the INI file keeps it: no empty segments, no leading or trailing "/".
QString normalizedKey(const QString& key)
{
  const QChar slash = QLatin1Char('/');
  if (!key.startsWith(slash) && !key.endsWith(slash) && !key.contains(QLatin1String("//")))
    return key;
  return key.split(slash, Qt::SkipEmptyParts).join(slash);
}

bool fitsInt(qint64 number)
{
  return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
}

// A whole number within 32 bits becomes an int, "true" and "false" become bools.
QVariant converted(const QVariant& value)
{
  switch (value.userType())
  {
  case QMetaType::Int:
    return value;
  case QMetaType::Bool:
    return value.toBool() ? 1 : 0;
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Long:
  case QMetaType::LongLong:
  {
    const qint64 number = value.toLongLong();
    return fitsInt(number) ? QVariant(int(number)) : value;
  }
  case QMetaType::UInt:
  case QMetaType::ULong:
  case QMetaType::ULongLong:
  {
    const quint64 number = value.toULongLong();
    return number <= quint64(std::numeric_limits<int>::max()) ? QVariant(int(number)) : value;
  }
  case QMetaType::Float:
  case QMetaType::Double:
  {
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) > 4e9)
      return value;
    const long long rounded = std::llround(number);
    return fitsInt(rounded) ? QVariant(int(rounded)) : value;
  }
  case QMetaType::QString:
  case QMetaType::QByteArray:
  {
    const QString text = value.toString();
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (ok && fitsInt(number))
      return int(number);
    if (text == QLatin1String("false"))
      return false;
    if (text == QLatin1String("true"))
      return true;
    return value;
  }
  default:
    return value;
  }
}

// Creates the missing folders of the path, each readable by the user only.
bool makePrivatePath(const QString& path)
{
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList missing;
  for (QString folder = absolute; !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
  {
    missing.prepend(folder);
    if (folder == QFileInfo(folder).path())
      break;
  }
  for (const QString& folder : missing)
  {
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}
}  // namespace

Settings::Settings(QCoreApplication* application, std::shared_ptr<QSettings> file)
{
  if (application)
  {
    const QStringList arguments = QCoreApplication::arguments();
    construct(&arguments, std::move(file));
  }
  else
  {
    construct(nullptr, std::move(file));
  }
}

Settings::Settings(const QStringList& arguments, std::shared_ptr<QSettings> file)
{
  construct(&arguments, std::move(file));
}

Settings::Settings()
{
  construct(nullptr, nullptr);
}

void Settings::construct(const QStringList* arguments, std::shared_ptr<QSettings> file)
{
  if (!file)
    file = std::make_shared<QSettings>(storageIniPath(), QSettings::IniFormat);
  // Replace the file through a temporary one, never rewrite it in place.
  file->setAtomicSyncRequired(true);
  const QString fileName = file->fileName();
  m_thread = std::make_unique<QThread>();
  m_thread->setObjectName(QStringLiteral("Settings"));
  m_worker = std::make_unique<SettingsWorker>(fileName);
  m_startFile = std::move(file);

  prepareFile(fileName);

  const QStringList keys = m_startFile->allKeys();
  for (const QString& key : keys)
    m_cache.insert(key, cached(m_startFile->value(key)));

  if (arguments)
    m_parser.process(*arguments);

  if (m_cache.value(SettingsKeys::version).stored.isNull())
  {
    if (!m_cache.isEmpty() || QFileInfo(fileName).size() > 0)
      keepDamagedCopy(fileName);
    restoreDefaults();
  }

  migrateVisibility();
  exportWebInspectorPort();

  {
    QMutexLocker lock(&m_mutex);
    m_startFile->sync();
    if (m_startFile->status() != QSettings::NoError)
      logError("[Settings] Could not write the settings file %s.", fileName);
    m_startFile.reset();
  }

  m_worker->moveToThread(m_thread.get());
  m_thread->start();
}

Settings::~Settings()
{
  if (m_thread->isRunning())
  {
    // Queued behind every change already handed to the worker; it ends the thread's loop.
    QMetaObject::invokeMethod(m_worker.get(), &SettingsWorker::finish, Qt::QueuedConnection);
    m_thread->wait();
  }
}

// The file holds the page's storage and tokens: its folder and the file itself are the user's
// alone.
void Settings::prepareFile(const QString& fileName)
{
  const QFileInfo info(fileName);
  if (!makePrivatePath(info.absolutePath()))
  {
    logError("[Settings] Could not create the folder %s.", info.absolutePath());
    return;
  }
  const QByteArray path = QFile::encodeName(info.absoluteFilePath());
  if (!info.exists())
  {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      ::close(fd);
    else if (errno != EEXIST)
      logError("[Settings] Could not create the settings file %s.", fileName);
    return;
  }
  struct stat status = {};
  if (::stat(path.constData(), &status) == 0 && (status.st_mode & 077) != 0)
  {
    if (::chmod(path.constData(), status.st_mode & 0700) == 0)
      logInfo("[Settings] Made the settings file %s readable by its owner only.", fileName);
  }
}

// A file with content but no version is damaged rather than new: keep it before it is emptied.
void Settings::keepDamagedCopy(const QString& fileName)
{
  const QString stem = QStringLiteral("%1.damaged-%2")
                         .arg(fileName, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString copy = stem;
  for (int n = 2; QFileInfo::exists(copy); ++n)
    copy = QStringLiteral("%1-%2").arg(stem).arg(n);

  if (!QFile::copy(fileName, copy))
  {
    logError("[Settings] The settings file %s has no version; could not keep a copy of it as %s.", fileName, copy);
    return;
  }
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  logWarning("[Settings] The settings file %s has no version; kept a copy of it as %s.", fileName, copy);
}

void Settings::migrateVisibility()
{
  QString storedText;
  {
    QMutexLocker lock(&m_mutex);
    if (!m_cache.contains(SettingsKeys::visibility) || m_cache.contains(SettingsKeys::windowStates))
      return;
    storedText = m_cache.value(SettingsKeys::visibility).stored.toString();
  }
  bool ok = false;
  int visibility = storedText.toInt(&ok);
  if (!ok)
    visibility = -1;
  const int states = visibility == 4 ? 2 : visibility == 5 ? 4 : 0;
  store(SettingsKeys::windowStates, states);
  logInfo("[Settings] Migrated %s=%s (%s) to %s=%s (%s)", SettingsKeys::visibility.name, storedText,
          visibilityText(visibility), SettingsKeys::windowStates.name, QString::number(states),
          windowStatesText(Qt::WindowStates(states), QStringLiteral(", ")));
}

// The page can write this setting: only a whole port reaches the environment, and the developer
// tools listen on the loopback address only.
void Settings::exportWebInspectorPort()
{
  const QVariant value = get(SettingsKeys::webInspectorPort);
  if (value.isNull())
    return;
  const int port = value.userType() == QMetaType::Int ? value.toInt() : 0;
  if (port < 1 || port > 65535)
  {
    logWarning("[Settings] Ignoring web inspector port %s: not a port number from 1 to 65535.", value.toString());
    return;
  }
  logInfo("[Settings] Web inspector port %d", port);
  putEnv(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(port));
}

Settings::CachedValue Settings::cached(const QVariant& value)
{
  return CachedValue{value, converted(value)};
}

QVariant Settings::get(const QString& key) const
{
  const QString name = normalizedKey(key);
  const OverlayRow* row = overlayFor(name);
  QVariant value;
  {
    QMutexLocker lock(&m_mutex);
    const auto it = m_cache.constFind(name);
    if (it != m_cache.cend())
      value = row ? it->stored : it->converted;
  }
  if (!row)
    return value;

  // The parser does not change after construction; it needs no lock.
  QString text = value.toString();
  if (text.isEmpty())
  {
    const QString option = QString::fromLatin1(row->option);
    if (row->flag)
      text = m_parser.isSet(option) ? QStringLiteral("true") : QString();
    else
      text = m_parser.isSet(option) ? m_parser.value(option) : QString();
  }
  return converted(text);
}

void Settings::set(const QString& key, const QVariant& value)
{
  const QString name = normalizedKey(key);
  if (name.isEmpty())
  {
    logWarning("[Settings] Ignoring a change of the empty key %s.", key);
    return;
  }
  store(name, value);
  Q_EMIT onChanged(name, value);
}

void Settings::remove(const QString& key)
{
  const QString name = normalizedKey(key);
  if (name.isEmpty())
  {
    logWarning("[Settings] Ignoring a removal of the empty key %s.", key);
    return;
  }
  store(name, QVariant());
  Q_EMIT onChanged(name, QVariant());
}

void Settings::restoreDefaults()
{
  logInfo("[Settings] Restoring defaults.");
  {
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
    if (m_startFile)
      m_startFile->clear();
    else
      Q_EMIT m_worker->clear();
  }
  store(SettingsKeys::version, SettingsKeys::version.defaultValue());
  Q_EMIT onDefaultsRestored();
}

QStringList Settings::subKeys(const QString& key) const
{
  const QString name = normalizedKey(key);
  if (name.isEmpty())
    return {};
  const QString prefix = name + QLatin1Char('/');
  QStringList names;
  QMutexLocker lock(&m_mutex);
  for (auto it = m_cache.lowerBound(prefix); it != m_cache.cend() && it.key().startsWith(prefix); ++it)
    names.append(it.key().mid(prefix.size()));
  return names;
}

// The worker's signals are emitted under the mutex, so the file takes the changes in the order
// the cache took them.
void Settings::store(const QString& key, const QVariant& value)
{
  QMutexLocker lock(&m_mutex);
  if (value.isNull())
  {
    const QString prefix = key + QLatin1Char('/');
    m_cache.remove(key);
    for (auto it = m_cache.lowerBound(prefix); it != m_cache.end() && it.key().startsWith(prefix);)
      it = m_cache.erase(it);
    if (m_startFile)
      m_startFile->remove(key);
    else
      Q_EMIT m_worker->remove(key);
    return;
  }
  m_cache.insert(key, cached(value));
  if (m_startFile)
    m_startFile->setValue(key, value);
  else
    Q_EMIT m_worker->setValue(key, value);
}

void registerSettingsQmlType()
{
  qmlRegisterUncreatableType<Settings>("Dorv", 1, 0, "Settings",
                                       QStringLiteral("Settings is only available for the enum values."));
}
