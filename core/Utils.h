#pragma once
// Small helpers shared by every subsystem: environment variables, the argument vector, file
// copies and hashes, direct-connection host names, text forms of window states and geometry,
// QML component creation and network reply logging.
//
// Threads: everything here may be called from any thread, except createComponent and
// readProperty, which run on the thread of the engine or object they are given. The environment
// functions go through Qt's environment lock, so they do not race each other.

#include <QCryptographicHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

class QMetaProperty;
class QNetworkReply;
class QObject;
class QQmlComponent;
class QQmlEngine;

// Environment. Names are taken as UTF-8; values are read and written as UTF-8.
QString getEnv(const QString& name);
bool envIsSet(const QString& name);
bool putEnv(const QString& name, const QString& value);

// The smallest of 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3 not below the value; above 3 gives 3.5;
// not-a-number gives 1.
double scaleStep(double value);

// A null-terminated argument vector: the original pointers, then copies of the extra texts in
// UTF-8. It owns the copies and must outlive whatever it is handed to (QApplication keeps
// references to both the count and the array), so it can be neither copied nor moved.
class ArgumentVector
{
public:
  ArgumentVector(int argc, char** argv, const QStringList& extra);
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  int& argc() { return m_argc; }
  char** argv() { return m_pointers.data(); }

private:
  int m_argc;
  std::vector<std::unique_ptr<char[]>> m_copies;
  std::vector<char*> m_pointers;
};

ArgumentVector makeArgv(int argc, char** argv, const QStringList& extra = {});

// Replaces the destination by a copy of the source, readable by all and writable by the owner.
// A failed copy logs a warning and answers false; the old destination is gone either way.
bool copyFile(const QString& source, const QString& destination);
// Copies the installed resource `name` to `destination` inside the user-data folder.
bool copyResourceFile(const QString& name, const QString& destination);
// Creates `destination` inside the user-data folder (0700, as makePrivateFolder) and copies every
// readable regular file found directly in the installed resource folder `name` into it.
void copyResourceFolder(const QString& name, const QString& destination);

// The lower-case hexadecimal digest of the file's content; empty when it cannot be read.
QString fileHash(const QString& path, QCryptographicHash::Algorithm algorithm);

// Direct-connection host names: "<address>.<domain>", where the address is an IPv4 address with
// "-" for "." or an IPv6 address with "-" for ":".
QString directHostDomain();
bool isDirectHost(const QString& host);
// The address encoded in a direct-connection host name; any other host, and any first label
// that does not decode to an IP address, comes back unchanged.
QString directHostToAddress(const QString& host);

// Replaces every occurrence of `search` (not empty) from left to right; replaced text is not
// searched again. An empty search text changes nothing. Linear in the text's length.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

QString variantMapToJson(const QVariantMap& map);

// Text forms for log lines.
QString windowStatesText(Qt::WindowStates states, const QString& separator);
QString rectText(const QRect& rect, const QString& separator);
QString sizeText(const QSize& size, const QString& separator);
QString visibilityText(int visibility);  // a QWindow::Visibility value

// Creates the component of the QML file at `url`, loading it synchronously where it can, without
// parent. Each error is logged; their texts together are thrown as RuntimeException.
std::unique_ptr<QQmlComponent> createComponent(QQmlEngine* engine, const QString& url);

// The property's value; a script value inside it is converted to a plain variant.
QVariant readProperty(const QObject* object, const QMetaProperty& property);

// Logs the outcome of a finished request: status -1 invalid, 200-299 success, else the error.
void logReplyFinished(const QString& tag, const QNetworkReply* reply, int status);
