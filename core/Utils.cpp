/*
 * Implements the shared helpers as independent free functions plus the ArgumentVector class; none
 * holds state between calls. The file helpers remove or create before they copy and report a
 * failure as false or an empty result, and the host helpers validate a decoded address before
 * using it. createComponent is the only helper that throws.
 */
#include "core/Utils.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/RuntimeException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>

#include <array>
#include <cmath>
#include <cstring>

#ifndef DORV_DIRECT_HOST_DOMAIN
#define DORV_DIRECT_HOST_DOMAIN "direct.dorvtaldo.example"
#endif

QString getEnv(const QString& name)
{
  return QString::fromUtf8(qgetenv(name.toUtf8().constData()));
}

bool envIsSet(const QString& name)
{
  // qgetenv gives a null array for an unset variable and an empty non-null one for a variable set
  // to empty text, so an empty value still counts as set.
  return !qgetenv(name.toUtf8().constData()).isNull();
}

bool putEnv(const QString& name, const QString& value)
{
  return qputenv(name.toUtf8().constData(), value.toUtf8());
}

double scaleStep(double value)
{
  // Every comparison with NaN is false, so without this check NaN would fall through the loop to
  // 3.5.
  if (std::isnan(value))
    return 1.0;
  static constexpr std::array<double, 8> steps = {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 3.0};
  for (double step : steps)
  {
    // A value of 1.3 stops at 1.5, and 2.6 stops at 3.0; 4 passes every step and gives 3.5.
    if (value <= step)
      return step;
  }
  return 3.5;
}

ArgumentVector::ArgumentVector(int argc, char** argv, const QStringList& extra) : m_argc(argc + int(extra.size()))
{
  // One slot more than the count: the last stays null as the vector's terminator.
  m_pointers.assign(std::size_t(m_argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i)
    m_pointers[std::size_t(i)] = argv[i];
  for (int i = 0; i < extra.size(); ++i)
  {
    const QByteArray utf8 = extra[i].toUtf8();
    auto copy = std::make_unique<char[]>(std::size_t(utf8.size()) + 1);
    std::memcpy(copy.get(), utf8.constData(), std::size_t(utf8.size()) + 1);
    // The pointer stays valid after the unique_ptr moves into m_copies, because moving it does not
    // move the buffer.
    m_pointers[std::size_t(argc + i)] = copy.get();
    m_copies.push_back(std::move(copy));
  }
}

ArgumentVector makeArgv(int argc, char** argv, const QStringList& extra)
{
  return ArgumentVector(argc, argv, extra);
}

bool copyFile(const QString& source, const QString& destination)
{
  // exists follows links and is false for a link whose target is gone; isSymLink catches that
  // case. Either way the old file goes, because QFile::copy refuses an existing destination.
  if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
    QFile::remove(destination);
  if (source.isEmpty() || !QFile::copy(source, destination))
  {
    logWarning("Failed to copy %s to %s", source, destination);
    return false;
  }
  // Mode 0644.
  QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return true;
}

bool copyResourceFile(const QString& name, const QString& destination)
{
  return copyFile(resourcePath(name), QDir(userDataDir()).filePath(destination));
}

void copyResourceFolder(const QString& name, const QString& destination)
{
  const QDir target(QDir(userDataDir()).filePath(destination));
  // The user's alone, like the user-data folder around it.
  if (!makePrivateFolder(target.path()))
  {
    logWarning("Failed to create %s", target.path());
    return;
  }
  const QString source = resourcePath(name);
  if (source.isEmpty())
    return;
  const QFileInfoList files = QDir(source).entryInfoList(QDir::Files | QDir::Readable);
  for (const QFileInfo& file : files)
    copyFile(file.absoluteFilePath(), target.filePath(file.fileName()));
}

QString fileHash(const QString& path, QCryptographicHash::Algorithm algorithm)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  QCryptographicHash hash(algorithm);
  QByteArray buffer(8192, Qt::Uninitialized);
  bool failed = false;
  while (!file.atEnd())
  {
    // An error is checked before each 8 KiB read and again after the loop, so a partly read file
    // gives an empty result rather than the digest of a part.
    if (file.error() != QFileDevice::NoError)
    {
      failed = true;
      break;
    }
    const qint64 count = file.read(buffer.data(), buffer.size());
    if (count < 0)
    {
      failed = true;
      break;
    }
    hash.addData(buffer.constData(), int(count));
  }
  if (file.error() != QFileDevice::NoError)
    failed = true;
  file.close();
  return failed ? QString() : QString::fromLatin1(hash.result().toHex());
}

QString directHostDomain()
{
  return QStringLiteral(DORV_DIRECT_HOST_DOMAIN);
}

bool isDirectHost(const QString& host)
{
  // The leading dot requires a whole label before the domain, so the bare domain and a name that
  // merely ends in the same characters do not match.
  return host.endsWith(QLatin1Char('.') + directHostDomain(), Qt::CaseSensitive);
}

QString directHostToAddress(const QString& host)
{
  if (!isDirectHost(host))
    return host;

  QString label = host.section(QLatin1Char('.'), 0, 0);
  const int hyphens = label.count(QLatin1Char('-'));
  QAbstractSocket::NetworkLayerProtocol expected = QAbstractSocket::UnknownNetworkLayerProtocol;
  if (hyphens == 3)
  {
    label.replace(QLatin1Char('-'), QLatin1Char('.'));
    expected = QAbstractSocket::IPv4Protocol;
  }
  else if (hyphens == 7)
  {
    label.replace(QLatin1Char('-'), QLatin1Char(':'));
    expected = QAbstractSocket::IPv6Protocol;
  }

  // Only a real address replaces the host: anything else would send the request elsewhere.
  QHostAddress address;
  // A label like "999-1-1-1" has the right hyphen count but fails to parse, so the host comes back
  // unchanged.
  if (expected == QAbstractSocket::UnknownNetworkLayerProtocol || !address.setAddress(label) ||
      address.protocol() != expected)
    return host;
  return label;
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement)
{
  if (search.empty())
    return;
  std::size_t position = text.find(search);
  if (position == std::string::npos)
    return;
  // Built anew in one pass: replacing in place would move the rest of the text at each find.
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  // Each search resumes at copied, in the original text, so inserted text is never rescanned. For
  // "aXbXc" with "X" replaced by "YY": "a" and "YY" are appended, copied becomes 2, then "b" and
  // "YY" with copied 4, and the tail "c" gives "aYYbYYc".
  for (; position != std::string::npos; position = text.find(search, copied))
  {
    result.append(text, copied, position - copied);
    result += replacement;
    copied = position + search.size();
  }
  result.append(text, copied, std::string::npos);
  text = std::move(result);
}

QString variantMapToJson(const QVariantMap& map)
{
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

QString windowStatesText(Qt::WindowStates states, const QString& separator)
{
  if (states == Qt::WindowNoState)
    return QStringLiteral("WindowNoState");
  QStringList names;
  // Names come in a fixed order; a value with only other bits, such as WindowActive, gives empty
  // text.
  if (states & Qt::WindowMinimized)
    names << QStringLiteral("WindowMinimized");
  if (states & Qt::WindowMaximized)
    names << QStringLiteral("WindowMaximized");
  if (states & Qt::WindowFullScreen)
    names << QStringLiteral("WindowFullScreen");
  return names.join(separator);
}

QString rectText(const QRect& rect, const QString& separator)
{
  // The order is top (y), then left (x), then the size.
  return QStringList{QStringLiteral("top: %1").arg(rect.y()), QStringLiteral("left: %1").arg(rect.x()),
                     QStringLiteral("width: %1").arg(rect.width()), QStringLiteral("height: %1").arg(rect.height())}
    .join(separator);
}

QString sizeText(const QSize& size, const QString& separator)
{
  return QStringList{QStringLiteral("width: %1").arg(size.width()), QStringLiteral("height: %1").arg(size.height())}
    .join(separator);
}

QString visibilityText(int visibility)
{
  // The cases follow QWindow::Visibility's numeric values; any other number gives "Unknown".
  switch (visibility)
  {
    case 0:
      return QStringLiteral("Hidden");
    case 1:
      return QStringLiteral("AutomaticVisibility");
    case 2:
      return QStringLiteral("Windowed");
    case 3:
      return QStringLiteral("Minimized");
    case 4:
      return QStringLiteral("Maximized");
    case 5:
      return QStringLiteral("FullScreen");
    default:
      return QStringLiteral("Unknown");
  }
}

std::unique_ptr<QQmlComponent> createComponent(QQmlEngine* engine, const QString& url)
{
  auto component = std::make_unique<QQmlComponent>(engine, QUrl(url), QQmlComponent::PreferSynchronous);
  // isError is true only in the Error status, so a component still loading is returned as is.
  if (!component->isError())
    return component;

  QString message;
  const QList<QQmlError> errors = component->errors();
  for (const QQmlError& error : errors)
  {
    const QString text = error.toString();
    logError("%s", text);
    // Texts are concatenated without a separator; the unique_ptr frees the component when the
    // exception leaves.
    message += text;
  }
  throw RuntimeException(message);
}

QVariant readProperty(const QObject* object, const QMetaProperty& property)
{
  const QVariant value = property.read(object);
  // A QML var property comes back wrapped as a QJSValue, which is unwrapped into a plain variant.
  if (value.userType() == qMetaTypeId<QJSValue>())
    return value.value<QJSValue>().toVariant();
  return value;
}

void logReplyFinished(const QString& tag, const QNetworkReply* reply, int status)
{
  const QString url = reply->request().url().toString();
  // -1 means the reply had no status code; anything outside 200-299 logs the network error as its
  // numeric code and text.
  if (status == -1)
    logWarning("[%s] Request to %s completed with invalid status code.", tag, url);
  else if (status >= 200 && status <= 299)
    logInfo("[%s] Request to %s completed successfully (status=%d).", tag, url, status);
  else
    logWarning("[%s] Request to %s completed with error %d ('%s') and status %d.", tag, url, int(reply->error()),
               reply->errorString(), status);
}
