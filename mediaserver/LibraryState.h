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
#include <utility>

namespace mediaserver
{
class InfoServer;

// An open folder: its descriptor, closed with the object, and its path for messages. Files are
// made in it relative to the descriptor, so a link put in place of the folder later leads nowhere.
class OpenFolder
{
public:
  OpenFolder() = default;
  OpenFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  OpenFolder(OpenFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}
  OpenFolder& operator=(OpenFolder&&) = delete;
  ~OpenFolder();

  bool isOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }

private:
  int m_fd = -1;
  std::string m_path;
};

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

  // "Codecs" below the app support folder, made on demand; empty when there is none. The app
  // support folder is the program's choice and is taken as it stands; "Codecs" must be a folder
  // of its own: a link in its place is refused, as is anything else that is not a folder.
  std::string codecsDir();
  // The same folder, opened; not open (and logged) when codecsDir would be empty.
  OpenFolder openCodecsDir();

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
