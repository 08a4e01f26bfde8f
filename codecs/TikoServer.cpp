/*
 * Each call logs under the TikoServer context and forwards one setting or command to TikoSettings,
 * converting QString to std::string and back.
 */
#include "codecs/TikoServer.h"

#include "core/Log.h"

#include <DorvMediaServer/TikoSettings.h>

void TikoServer::setAppSupportDir(const QString& path)
{
  ScopedLogContext context("TikoServer");
  logDebug("Setting app support dir to %s", path);
  // toStdString hands the library the path as UTF-8 bytes.
  TikoSettings::SetAppSupportDir(path.toStdString());
}

void TikoServer::setListenPort(quint16 port)
{
  ScopedLogContext context("TikoServer");
  // quint16 is widened to int to match %d.
  logDebug("Setting listener port to %d", int(port));
  TikoSettings::SetListenPort(port);
}

void TikoServer::setupEnvironment()
{
  ScopedLogContext context("TikoServer");
  logDebug("Setting environment up.");
  TikoSettings::SetupEnvironment();
}

void TikoServer::startServer()
{
  TikoSettings::StartServer(true);
}

void TikoServer::stopServer()
{
  TikoSettings::StopServer();
}

QString TikoServer::getCodecsDir()
{
  ScopedLogContext context("TikoServer");
  // An empty answer from the library stays an empty QString; the trailing separator is added by
  // TikoServerManager, not here.
  const QString dir = QString::fromStdString(TikoSettings::GetCodecsDir());
  logDebug("Codecs dir is %s", dir);
  return dir;
}

void TikoServer::setToken(const QString& token)
{
  TikoSettings::SetToken(token.toStdString());
}

void TikoServer::setClientID(const QString& clientID)
{
  TikoSettings::SetClientID(clientID.toStdString());
}
