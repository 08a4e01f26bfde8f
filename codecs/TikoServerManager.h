#pragma once
// Starts and stops the embedded media server, picks its port, tells the page where it listens
// and passes the user's access token and the page's client id to the library.
//
// Threads: GUI thread only, like the bridge objects that read it. No locks.

#include "bridge/BridgeServices.h"
#include "codecs/TikoServer.h"

#include <QHostAddress>

#include <memory>

class TikoServerManager : public MediaServerService
{
  Q_OBJECT
public:
  static constexpr quint16 kPreferredPort = 32700;

  // preferredPort: the port tried first (tests pass one of their own).
  explicit TikoServerManager(quint16 preferredPort = kPreferredPort);
  ~TikoServerManager() override;

  void start();
  // Safe when not started, and twice.
  void stop();

  // A port on the address that is free now: the preferred one, else one the system picks; 0
  // when neither can be had.
  quint16 findAvailablePort(const QHostAddress& address, quint16 preferred) const;
  void setPort(quint16 port);

  QString protocol() const override { return QStringLiteral("http"); }
  QString address() const override { return QStringLiteral("127.0.0.1"); }
  quint16 boundPort() const override { return m_boundPort; }
  void setToken(const QString& token) override;
  void setClientID(const QString& clientID) override;

  // The library's codecs folder followed by "/"; empty (never "/") when the library has none.
  QString codecsDir() const;
  // The codecs folder that start gives the library, made and named before the server exists:
  // main names it to FFmpeg while the process has one thread. Same form as codecsDir.
  static QString codecsDirBeforeStart();

private:
  std::shared_ptr<TikoServer> m_server;
  const quint16 m_preferredPort;
  quint16 m_boundPort = 0;
};
