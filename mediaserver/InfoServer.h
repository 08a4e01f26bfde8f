#pragma once
// The HTTP server behind TikoSettings::StartServer: a listening socket on 127.0.0.1 at one port,
// served on a thread of its own. See TikoSettings.h for what it answers.
//
// Threads: start and stop are called by one thread at a time (TikoSettings serialises them);
// everything else runs on the server's thread, the clock too. Nothing is shared with it after
// start but the texts and the clock it was given, which it copies.

#include "DorvMediaServer/Export.h"

#include <QByteArray>
#include <QThread>

#include <cstdint>
#include <functional>
#include <future>
#include <string>

namespace mediaserver
{
// How long a connection may stay, and how many may be open at once.
struct InfoServerLimits
{
  int requestMs = 2000;  // from the accept until the whole request has arrived
  int answerMs = 2000;   // from the answer until the peer has taken it
  int maxConnections = 32;
  int graceMs = 100;  // from the accept until a connection may give way to a peer that has sent nothing
};

// Milliseconds on a monotonic clock; the grace above is measured on it.
using InfoServerClock = std::function<std::int64_t()>;
DORV_MEDIA_SERVER_API std::int64_t steadyMilliseconds();

// Exported for the library's own tests, which run it with short limits.
class DORV_MEDIA_SERVER_API InfoServer : public QThread
{
public:
  // The body of "GET /info".
  InfoServer(std::uint16_t port, QByteArray infoBody, InfoServerLimits limits = {},
             InfoServerClock clock = steadyMilliseconds);
  ~InfoServer() override;

  // Starts the thread and waits until the socket is bound. False (with the reason) when it could
  // not be; the thread has ended then.
  bool startListening(std::string& error);
  // Closes every connection and the socket and joins the thread.
  void stopListening();

protected:
  void run() override;

private:
  const std::uint16_t m_port;
  const QByteArray m_infoBody;
  const InfoServerLimits m_limits;
  const InfoServerClock m_clock;
  std::promise<std::string> m_bound;  // set by run(): empty when listening, else the error
};
}  // namespace mediaserver
