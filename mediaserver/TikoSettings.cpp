/*
 * Keeps the library's settings in one process-wide LibraryState, and each TikoSettings call
 * forwards to it. Setters store under m_mutex; the token and client id reach the log masking
 * before they are stored. startServer and stopServer hold m_serverMutex across the server's start
 * and stop and take m_mutex only inside it, through listenPort. openCodecsDir makes the app
 * support folder and "Codecs" in it, opening "Codecs" through the parent's descriptor without
 * following a link; codecsDir and GetCodecsDir return only its path.
 */
#include "DorvMediaServer/TikoSettings.h"

#include "InfoServer.h"
#include "LibraryLog.h"
#include "LibraryState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mediaserver
{
namespace
{
// Makes the folder (and no parents) with the mode; an existing folder is kept as it is.
bool makeFolder(const std::string& path, mode_t mode, std::string& error)
{
  if (::mkdir(path.c_str(), mode) == 0)
    return true;
  struct stat info
  {
  };
  // A plain file of that name fails with EEXIST. stat follows links, so a link to a folder counts
  // as an existing folder here.
  if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return true;
  error = std::strerror(errno);
  return false;
}

// Makes the folder `name` in the open folder `parent` when missing and opens it, never through a
// link: a link in its place, or any other entry that is not a folder, is refused.
int openOwnFolder(int parent, const char* name, mode_t mode, std::string& error)
{
  // EEXIST is let through whatever the entry is; the openat below decides whether it is a folder.
  if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST)
  {
    error = std::strerror(errno);
    return -1;
  }
  // O_NOFOLLOW makes the open fail when the name is a link, and O_DIRECTORY when it is anything
  // else but a folder.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0)
    return fd;
  // Saved because fstatat below may overwrite errno.
  const int openError = errno;
  struct stat info
  {
  };
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    error = "a link stands in its place";
  else if (openError == ENOTDIR)
    error = "something that is not a folder stands in its place";
  else
    error = std::strerror(openError);
  return -1;
}

// Built once per server start. With the product variable unset this gives
// {"product":"","version":"<version>"}.
QByteArray infoBody()
{
  const char* product = std::getenv("DORV_MEDIA_SERVER_INFO_PRODUCT");
  QJsonObject info{{QStringLiteral("product"), QString::fromUtf8(product ? product : "")},
                   {QStringLiteral("version"), QString::fromUtf8(DORV_VERSION_STRING)}};
  return QJsonDocument(info).toJson(QJsonDocument::Compact);
}
}  // namespace

LibraryState& LibraryState::instance()
{
  // The first call constructs it, and static initialisation guards against two threads racing on
  // that call.
  static LibraryState* state = new LibraryState;  // never destroyed: used until the process ends
  return *state;
}

void LibraryState::setAppSupportDir(const std::string& path)
{
  std::lock_guard lock(m_mutex);
  m_appSupportDir = path;
}

std::string LibraryState::appSupportDir() const
{
  std::lock_guard lock(m_mutex);
  return m_appSupportDir;
}

void LibraryState::setListenPort(std::uint16_t port)
{
  std::lock_guard lock(m_mutex);
  m_listenPort = port;
}

std::uint16_t LibraryState::listenPort() const
{
  std::lock_guard lock(m_mutex);
  return m_listenPort;
}

void LibraryState::setToken(const std::string& token)
{
  // The mask is set before the value is stored and before m_mutex is taken, since nothing is
  // logged while m_mutex is held.
  setLogSecret(LogSecret::AccessToken, token);
  std::lock_guard lock(m_mutex);
  m_token = token;
}

void LibraryState::setClientID(const std::string& clientID)
{
  setLogSecret(LogSecret::ClientID, clientID);
  std::lock_guard lock(m_mutex);
  m_clientID = clientID;
}

void LibraryState::startServer()
{
  std::lock_guard serverLock(m_serverMutex);
  if (m_server)
    return;
  // listenPort takes m_mutex while m_serverMutex is held, which keeps the lock order m_serverMutex
  // before m_mutex.
  const std::uint16_t port = listenPort();
  if (port == 0)
  {
    log(LogLevel::Error, "[MediaServer] No listen port is set; the server does not start.");
    return;
  }
  auto server = std::make_unique<InfoServer>(port, infoBody());
  std::string error;
  // On failure the unstored server is destroyed on return, so m_server stays null and a later call
  // tries again.
  if (!server->startListening(error))
  {
    log(LogLevel::Error, "[MediaServer] Cannot listen on 127.0.0.1:%d: %s", int(port), error);
    return;
  }
  log(LogLevel::Info, "[MediaServer] Listening on 127.0.0.1:%d", int(port));
  m_server = std::move(server);
}

// The server is moved out and stopped under m_serverMutex, so a concurrent startServer waits until
// the old thread is joined. The log line comes after the lock is released.
void LibraryState::stopServer()
{
  std::unique_ptr<InfoServer> server;
  {
    std::lock_guard serverLock(m_serverMutex);
    server = std::move(m_server);
    if (server)
      server->stopListening();
  }
  if (server)
    log(LogLevel::Info, "[MediaServer] Stopped.");
}

OpenFolder::~OpenFolder()
{
  if (m_fd >= 0)
    ::close(m_fd);
}

OpenFolder LibraryState::openCodecsDir()
{
  const std::string base = appSupportDir();
  if (base.empty())
  {
    log(LogLevel::Error, "[MediaServer] No app support folder is set, so there is no codecs folder.");
    return {};
  }
  const std::string path = base + "/Codecs";
  std::string error;
  int baseFd = -1;
  // Only the last path element is made, mode 0700 when missing: base "/a/b" with "/a" missing
  // fails with ENOENT's text.
  if (makeFolder(base, 0700, error))
  {
    baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
      error = std::strerror(errno);
  }
  // The parent's descriptor is closed either way; the "Codecs" descriptor does not depend on it.
  const int fd = baseFd >= 0 ? openOwnFolder(baseFd, "Codecs", 0700, error) : -1;
  if (baseFd >= 0)
    ::close(baseFd);
  if (fd < 0)
  {
    log(LogLevel::Error, "[MediaServer] Cannot create the codecs folder %s: %s", path, error);
    return {};
  }
  return OpenFolder(fd, path);
}

std::string LibraryState::codecsDir()
{
  // The folder is opened, and so made when missing, only to be closed again: base "/x" gives
  // "/x/Codecs".
  const OpenFolder folder = openCodecsDir();
  return folder.isOpen() ? folder.path() : std::string();
}
}  // namespace mediaserver

using mediaserver::LibraryState;

void TikoSettings::SetAppSupportDir(const std::string& path)
{
  LibraryState::instance().setAppSupportDir(path);
}

void TikoSettings::SetListenPort(std::uint16_t port)
{
  LibraryState::instance().setListenPort(port);
}

void TikoSettings::SetupEnvironment()
{
  // The path is discarded; the call is made for creating the folders and logging failures.
  LibraryState::instance().codecsDir();
}

void TikoSettings::StartServer(bool /*background*/)
{
  // The background flag is ignored; the server always runs on its own thread.
  LibraryState::instance().startServer();
}

void TikoSettings::StopServer()
{
  LibraryState::instance().stopServer();
}

std::string TikoSettings::GetCodecsDir()
{
  return LibraryState::instance().codecsDir();
}

void TikoSettings::SetToken(const std::string& token)
{
  LibraryState::instance().setToken(token);
}

void TikoSettings::SetClientID(const std::string& clientID)
{
  LibraryState::instance().setClientID(clientID);
}
