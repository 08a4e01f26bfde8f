#pragma once
// The embedded media server: an HTTP server on 127.0.0.1 for the web page, and the folders that
// the library keeps in the program's app support folder.
//
// Requests: "GET /info" answers {"product": ..., "version": ...} as JSON, the product being the
// environment variable DORV_MEDIA_SERVER_INFO_PRODUCT as it stood when the server started. Any
// other path answers 404, any other method 405. A request whose Host header is not exactly
// "127.0.0.1:<port>" answers 403 (a page on another name must not reach the server); headers
// larger than 8 KiB answer 431, a header name that is not an HTTP token (a blank before its colon,
// a folded line) 400; a connection that has not sent its whole request within two seconds, or has
// not taken its answer two seconds after it, is closed. One request per connection, at most 32
// connections at once, and new peers are accepted at the limit too: what a peer and the
// connections still waiting for their request have sent is read first, and a whole request is
// answered at once. A new peer that has sent nothing takes the place of the oldest that has sent
// nothing and was accepted 100 ms ago or more (or, when none that has sent nothing is younger, of
// the oldest such that has sent part of its request), and is closed itself when none may give way;
// a new peer that has sent some of its request takes the place of the oldest still waiting, one
// that has sent nothing first. When a connection cannot be accepted (no descriptors left) the
// server logs it once and tries again a moment later. No CORS header is sent.
//
// The access token and the client id are kept for the library's own use: never served, and never
// logged: the log masks the current values wherever they appear in a line.
//
// Threads: every function may be called from any thread (the program calls them on the GUI
// thread; GetCodecsDir also runs on the player thread through the codec fetcher). The server
// runs on a thread of its own from StartServer to StopServer. Texts are UTF-8.

#include "DorvMediaServer/Export.h"

#include <cstdint>
#include <string>

class DORV_MEDIA_SERVER_API TikoSettings
{
public:
  TikoSettings() = delete;

  static void SetAppSupportDir(const std::string& path);
  // The port StartServer binds; 0 (the initial value) means none.
  static void SetListenPort(std::uint16_t port);
  // Creates the library's folders in the app support folder.
  static void SetupEnvironment();
  // Binds 127.0.0.1 at the listen port and returns once the socket is bound (or binding failed,
  // which is logged as an Error); requests are then served on the server's thread. background
  // asks for that thread, the library's only way of serving. A running server is left as it is.
  static void StartServer(bool background);
  // Stops the server and joins its thread. Safe when the server never started or was stopped.
  static void StopServer();

  // "Codecs" in the app support folder, created (mode 0700) when missing; empty when there is no
  // app support folder or the folder cannot be made, or a link or anything but a folder stands in
  // its place (logged as an Error).
  static std::string GetCodecsDir();

  static void SetToken(const std::string& token);
  static void SetClientID(const std::string& clientID);
};
