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
#include <QSaveFile>
#include <QSettings>
#include <QThread>
#include <QtQml>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// clang-format off
constexpr OverlayRow kOverlays[] = {
  {SettingsKeys::disableSplash.name,         "disable-splash",          true},
  {SettingsKeys::disableSystemDecoders.name, "disable-system-decoders", true},
  {SettingsKeys::disableUpdater.name,        "disable-updater",         true},
  {SettingsKeys::webInspectorPort.name,      "web-inspector",           false},
  {SettingsKeys::updateChannel.name,         "update-channel",          false},
  {SettingsKeys::url.name,                   "url",                     false},
};
// clang-format on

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

// The value of "debug/webInspectorPort" as get answers it, when it is a whole port.
std::optional<int> wholePort(const QVariant& value)
{
  const int port = value.userType() == QMetaType::Int ? value.toInt() : 0;
  if (port < 1 || port > 65535)
    return std::nullopt;
  return port;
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

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// What the settings file's path holds, before anything reads it.
struct FileCheck
{
  QString target;  // the file to read and write: the path, or a symbolic link's regular target
  bool followedLink = false;
  QString problem;  // why the file is refused; empty when it may be used
};

FileCheck checkFile(const QString& path)
{
  FileCheck check{path, false, QString()};
  const QByteArray encoded = QFile::encodeName(path);
  struct stat status = {};
  if (::lstat(encoded.constData(), &status) != 0)
    return check;  // missing: made on the first write
  if (S_ISREG(status.st_mode))
    return check;
  if (!S_ISLNK(status.st_mode))
  {
    check.problem = QStringLiteral("it is not a regular file");
    return check;
  }
  char resolved[PATH_MAX];
  if (!::realpath(encoded.constData(), resolved))
  {
    check.problem =
      QStringLiteral("it is a symbolic link that leads nowhere (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return check;
  }
  if (::stat(resolved, &status) != 0 || !S_ISREG(status.st_mode))
  {
    check.problem =
      QStringLiteral("it is a symbolic link to %1, which is not a regular file").arg(QFile::decodeName(resolved));
    return check;
  }
  check.target = QFile::decodeName(resolved);
  check.followedLink = true;
  return check;
}

// A byte-order mark would hide the first key from the INI reader: the file is rewritten without
// it, whole or not at all, keeping its mode.
bool dropByteOrderMark(const QString& target)
{
  QFile file(target);
  if (!file.open(QIODevice::ReadOnly) || file.peek(3) != kByteOrderMark)
    return false;
  const QByteArray content = file.readAll().mid(3);
  const QFileDevice::Permissions permissions = file.permissions();
  file.close();
  QSaveFile save(target);
  if (!save.open(QIODevice::WriteOnly) || save.write(content) != content.size() || !save.commit())
  {
    logWarning("[Settings] Could not drop the byte-order mark of %s: %s", target, save.errorString());
    return false;
  }
  QFile::setPermissions(target, permissions);
  logInfo("[Settings] Dropped the byte-order mark at the start of %s.", target);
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
  const QString fileName = file ? file->fileName() : storageIniPath();
  const FileCheck check = checkFile(fileName);
  m_thread = std::make_unique<QThread>();
  m_thread->setObjectName(QStringLiteral("Settings"));
  if (check.problem.isEmpty())
  {
    prepareFile(check.target, check.followedLink);
    // A file that still had its mark when the caller read it is read again.
    if (dropByteOrderMark(check.target) || !file)
      file = std::make_shared<QSettings>(check.target, QSettings::IniFormat);
    const QStringList keys = file->allKeys();
    for (const QString& key : keys)
      m_cache.insert(key, cached(file->value(key)));
    file.reset();
    m_worker = std::make_unique<SettingsWorker>(check.target, check.followedLink, [this] { return takeSnapshot(); });
  }
  else
  {
    logError("[Settings] Refusing the settings file %s: %s. The settings are kept in memory only.", fileName,
             check.problem);
  }

  if (arguments)
    m_parser.process(*arguments);

  if (m_cache.value(SettingsKeys::version).stored.isNull())
  {
    if (m_worker && (!m_cache.isEmpty() || QFileInfo(check.target).size() > 0))
      keepDamagedCopy(check.target);
    restoreDefaults();
  }

  migrateVisibility();
  logWebInspectorPort();

  if (m_worker)
  {
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
  }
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
// alone. A symbolic link's target keeps its own mode.
void Settings::prepareFile(const QString& fileName, bool followedLink)
{
  const QFileInfo info(fileName);
  if (followedLink)
    return;
  if (!makePrivateFolder(info.absolutePath()))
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

// The page can write this setting: only a whole port counts, and the developer tools listen on
// the loopback address only. main hands it to the web engine through the environment before the
// first thread; the store only reports it (an environment write here would run beside threads).
void Settings::logWebInspectorPort()
{
  const QVariant value = get(SettingsKeys::webInspectorPort);
  if (value.isNull())
    return;
  const std::optional<int> port = wholePort(value);
  if (!port)
  {
    logWarning("[Settings] Ignoring web inspector port %s: not a port number from 1 to 65535.", value.toString());
    return;
  }
  logInfo("[Settings] Web inspector port %d", *port);
}

std::optional<QString> Settings::webInspectorAddress(const QSettings* file, const QStringList& arguments)
{
  const QString key = QString::fromLatin1(SettingsKeys::webInspectorPort.name);
  // A file without "version" is emptied by the store: its port never counts.
  const bool fileCounts = file && file->contains(QString::fromLatin1(SettingsKeys::version.name));
  QString text = fileCounts ? file->value(key).toString() : QString();
  if (text.isEmpty())
  {
    CommandParser parser;
    const QString option = QString::fromLatin1(overlayFor(key)->option);
    if (parser.parse(arguments) && parser.isSet(option))
      text = parser.value(option);
  }
  const std::optional<int> port = wholePort(converted(text));
  if (!port)
    return std::nullopt;
  return QStringLiteral("127.0.0.1:%1").arg(*port);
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

// Each change asks the worker for one write unless one is asked for already: the worker takes
// the whole cache when it gets to it, so any number of changes before then cost one write.
void Settings::store(const QString& key, const QVariant& value)
{
  QMutexLocker lock(&m_mutex);
  if (value.isNull())
  {
    const QString prefix = key + QLatin1Char('/');
    m_cache.remove(key);
    for (auto it = m_cache.lowerBound(prefix); it != m_cache.end() && it.key().startsWith(prefix);)
      it = m_cache.erase(it);
  }
  else
  {
    m_cache.insert(key, cached(value));
  }
  if (m_worker && !m_writePending)
  {
    m_writePending = true;
    QMetaObject::invokeMethod(m_worker.get(), &SettingsWorker::write, Qt::QueuedConnection);
  }
}

std::optional<QMap<QString, QVariant>> Settings::takeSnapshot()
{
  QMutexLocker lock(&m_mutex);
  if (!m_writePending)
    return std::nullopt;
  m_writePending = false;
  QMap<QString, QVariant> values;
  for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
    values.insert(it.key(), it->stored);
  return values;
}

bool Settings::prepareFileForReading(const QString& path)
{
  const FileCheck check = checkFile(path);
  if (!check.problem.isEmpty())
    return false;
  dropByteOrderMark(check.target);
  return true;
}
void registerSettingsQmlType()
{
  qmlRegisterUncreatableType<Settings>("Dorv", 1, 0, "Settings",
                                       QStringLiteral("Settings is only available for the enum values."));
}
