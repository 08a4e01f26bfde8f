#pragma once
// The one way into the media-server library's settings: each call passes straight to
// TikoSettings, with its log line.
//
// Threads: GUI thread.

#include <QObject>
#include <QString>

class TikoServer : public QObject
{
public:
  using QObject::QObject;

  void setAppSupportDir(const QString& path);
  void setListenPort(quint16 port);
  void setupEnvironment();
  void startServer();
  void stopServer();
  // The library's codecs folder as it gives it (no separator added); empty when it has none.
  QString getCodecsDir();
  // No log lines: these are secrets.
  void setToken(const QString& token);
  void setClientID(const QString& clientID);
};
