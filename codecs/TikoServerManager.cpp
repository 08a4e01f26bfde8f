/*
 * Owns one TikoServer and drives it: start gives the library the user data folder, a free local
 * port and its environment before starting the server. setPort records the port and signals only
 * on a change. The codecs folder comes from the running library, or before start from a temporary
 * TikoServer given the same folder.
 */
#include "codecs/TikoServerManager.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QTcpServer>

namespace
{
QString withSeparator(const QString& dir)
{
  // Example: "/data/codecs" becomes "/data/codecs/", and an empty folder stays empty.
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/');
}
}  // namespace

TikoServerManager::TikoServerManager(quint16 preferredPort)
  : m_server(std::make_shared<TikoServer>()), m_preferredPort(preferredPort)
{
}

TikoServerManager::~TikoServerManager() = default;

void TikoServerManager::start()
{
  ScopedLogContext context("TikoServer");
  logInfo("Starting tiko server.");
  m_server->setAppSupportDir(userDataDir());
  // The port is set before setupEnvironment and startServer so the server listens on it; a 0 from
  // findAvailablePort changes nothing while m_boundPort is still 0.
  setPort(findAvailablePort(QHostAddress(QHostAddress::LocalHost), m_preferredPort));
  m_server->setupEnvironment();
  m_server->startServer();
}

void TikoServerManager::stop()
{
  ScopedLogContext context("TikoServer");
  logInfo("Stopping tiko server.");
  m_server->stopServer();
}

quint16 TikoServerManager::findAvailablePort(const QHostAddress& address, quint16 preferred) const
{
  ScopedLogContext context("TikoServer");
  QTcpServer listener;
  // Port 0 lets the system pick any free port.
  if (!listener.listen(address, preferred) && !listener.listen(address, 0))
    return 0;
  const quint16 port = listener.serverPort();
  logInfo("Found available port: %d", int(port));
  // The listener is closed so the server can bind the port found.
  listener.close();
  return port;
}

void TikoServerManager::setPort(quint16 port)
{
  // Setting the same port again neither calls the library nor emits onBoundPortChanged.
  if (port == m_boundPort)
    return;
  ScopedLogContext context("TikoServer");
  logInfo("Changing tiko server port from %d to %d.", int(m_boundPort), int(port));
  m_server->setListenPort(port);
  m_boundPort = port;
  Q_EMIT onBoundPortChanged(port);
}

void TikoServerManager::setToken(const QString& token)
{
  m_server->setToken(token);
}

void TikoServerManager::setClientID(const QString& clientID)
{
  m_server->setClientID(clientID);
}

QString TikoServerManager::codecsDir() const
{
  return withSeparator(m_server->getCodecsDir());
}

QString TikoServerManager::codecsDirBeforeStart()
{
  ScopedLogContext context("TikoServer");
  TikoServer server;
  // The same folder start passes, so the library names the same codecs folder as it will once
  // running.
  server.setAppSupportDir(userDataDir());
  return withSeparator(server.getCodecsDir());
}
