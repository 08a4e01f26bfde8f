#pragma once
// The update service as the worker thread reaches it: the service's base address, the thread's
// own network manager (made on first use, on the thread that first asks) and the limits of its
// transfers: the time-out without data for the check and the downloads, the overall deadline of a
// check and the size cap of a downloaded file. The program's shared network manager is never used
// for updates.
//
// Threads: made on any thread; everything else runs on the worker thread (the manager's worker
// thread in the program, the test's thread in tests).

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class QNetworkAccessManager;

class UpdateEndpoint
{
public:
  static constexpr int DefaultCheckDeadlineMs = 120000;
  // A release package is an installer of some tens of MiB; the cap leaves room for many times that.
  static constexpr qint64 DefaultMaxPackageBytes = qint64(1) << 30;

  UpdateEndpoint(const QString& baseAddress, int transferTimeoutMs, int checkDeadlineMs = DefaultCheckDeadlineMs,
                 qint64 maxPackageBytes = DefaultMaxPackageBytes);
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
  // A check that has not finished by then ends as a network error.
  int checkDeadlineMs() const { return m_checkDeadlineMs; }
  // A download whose body is announced or grows over this many bytes ends as a network error.
  qint64 maxPackageBytes() const { return m_maxPackageBytes; }

  // Same-origin redirects by default, as the program's own manager; TLS errors are never ignored.
  QNetworkAccessManager& network();

private:
  QString m_baseAddress;
  int m_transferTimeoutMs;
  int m_checkDeadlineMs;
  qint64 m_maxPackageBytes;
  std::unique_ptr<QNetworkAccessManager> m_network;
};
