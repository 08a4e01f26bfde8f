#pragma once
// What TikoSettings keeps between calls.
//
// Threads: any thread. m_mutex guards every field; it is never held while the server thread
// starts or stops (m_serverMutex serialises those) or while a line is logged. Lock order:
// m_serverMutex before m_mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mediaserver
{
class InfoServer;

class LibraryState
{
public:
  static LibraryState& instance();

  void setAppSupportDir(const std::string& path);
  std::string appSupportDir() const;
  void setListenPort(std::uint16_t port);
  std::uint16_t listenPort() const;
  void setToken(const std::string& token);
  void setClientID(const std::string& clientID);

  // The server's start and stop; see TikoSettings.
  void startServer();
  void stopServer();

  // "Codecs" below the app support folder, made on demand; empty when there is none.
  std::string codecsDir();

private:
  LibraryState() = default;

  mutable std::mutex m_mutex;
  std::string m_appSupportDir;
  std::uint16_t m_listenPort = 0;
  std::string m_token;
  std::string m_clientID;

  std::mutex m_serverMutex;
  std::unique_ptr<InfoServer> m_server;  // guarded by m_serverMutex
};
}  // namespace mediaserver
