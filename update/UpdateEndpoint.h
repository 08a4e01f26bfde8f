#pragma once
// The update service as the worker thread reaches it: the service's base address, the thread's
// own network manager (made on first use, on the thread that first asks) and the transfer
// time-out of the downloads. The program's shared network manager is never used for updates.
//
// Threads: made on any thread; everything else runs on the worker thread (the manager's worker
// thread in the program, the test's thread in tests).

#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

class UpdateEndpoint
{
public:
  UpdateEndpoint(const QString& baseAddress, int transferTimeoutMs);
  ~UpdateEndpoint();
  UpdateEndpoint(const UpdateEndpoint&) = delete;
  UpdateEndpoint& operator=(const UpdateEndpoint&) = delete;

  // Whether an address may serve updates: https, or plain http to a loopback host only. When it
  // may not, why says so.
  static bool isUsableAddress(const QString& address, QString* why = nullptr);

  QString baseAddress() const { return m_baseAddress; }
  // The base address with path as its path; path never changes the scheme, host or port.
  QUrl urlWithPath(const QString& path) const;
  int transferTimeoutMs() const { return m_transferTimeoutMs; }

  // Same-origin redirects by default, as the program's own manager; TLS errors are never ignored.
  QNetworkAccessManager& network();

private:
  QString m_baseAddress;
  int m_transferTimeoutMs;
  std::unique_ptr<QNetworkAccessManager> m_network;
};
