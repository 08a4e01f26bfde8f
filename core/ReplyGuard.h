#pragma once
// The rules every transfer of the program keeps, whatever it fetches:
// - redirects are followed by the guard itself, one new request per hop, at most kMaxRedirects of
//   them; each hop is judged against the one it leaves (see redirectRefusal);
// - the body is taken as sent: no content decoding, so a compressed body cannot grow in memory
//   past what arrived;
// - a reply whose announced or received size passes its cap is aborted as soon as it does, and each
//   hop (an HttpReply, core/HttpReply.h) holds at most min(cap, kMaxReadBufferBytes) of it unread
//   and as much again in its socket, however the body is framed, so an endless body or one huge
//   chunk at full speed never holds more than that in memory. The caller reads all that is
//   available at every readyRead (the hop reads no further while its buffer is full).
//
// A GuardedReply sends the request and stands for the whole chain: its signals come from the hop
// that answered with something other than a redirect, and reply() is that hop. On a breach
// `breached` is emitted once with the reason, then the hop is aborted (it finishes with
// QNetworkReply::OperationCanceledError, its status is the one it answered, a 3xx for a refused
// redirect). The caller decides how to word and log it.
//
// Threads: made, used and deleted on one thread, the one its network manager lives on, which runs
// the event loop that delivers the replies; every signal is emitted there. Not deleted from inside
// one of its own signals (deleteLater there). A manager that goes first takes the replies with it.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>
#include <vector>

// Where redirects may lead: anywhere the address check allows, only to the origin (scheme, host
// and port) of the hop they leave, or to any http or https address that is not less secure than
// the hop they leave.
enum class RedirectScope
{
  CheckedAddress,
  SameOrigin,
  NoLessSecure,
};

// Why a transfer that started at `first` may not follow a redirect from `from` to `to` (resolved),
// or an empty text when it may:
// - never from https down to plain http;
// - within the origin of `from` always: that address was accepted already;
// - otherwise under RedirectScope::CheckedAddress to an address checkFetchAddress accepts, and
//   under RedirectScope::NoLessSecure to any http or https address; under both, to an internal host
//   only when `first` was one by its own form (isInternalHost), and to a name only when the
//   addresses it resolves to could be judged (hostReach, which blocks the calling thread while it
//   looks the name up: never the GUI thread).
QString redirectRefusal(const QUrl& first, const QUrl& from, const QUrl& to, RedirectScope scope);

class GuardedReply : public QObject
{
  Q_OBJECT
public:
  static constexpr int kMaxRedirects = 8;
  static constexpr qint64 kMaxReadBufferBytes = 1 << 20;

  // Sends a GET, or a POST of postBody, for request through network. maxBytes < 0: no size cap.
  // The request's attributes and headers go with every hop; its redirect policy and
  // Accept-Encoding are the guard's.
  GuardedReply(QNetworkAccessManager& network, const QNetworkRequest& request, qint64 maxBytes,
               RedirectScope scope = RedirectScope::CheckedAddress, std::optional<QByteArray> postBody = std::nullopt);
  ~GuardedReply() override;
  GuardedReply(const GuardedReply&) = delete;
  GuardedReply& operator=(const GuardedReply&) = delete;

  // The current hop; once finished, the reply the transfer ended with.
  QNetworkReply& reply() const { return *m_reply; }
  // Why the guard stopped the transfer; empty when it did not.
  QString refusal() const { return m_refusal; }
  int redirects() const { return m_redirects; }
  bool isFinished() const { return m_finished; }
  // Ends the transfer (finished follows, with OperationCanceledError).
  void abort();

Q_SIGNALS:
  void breached(const QString& why);
  void readyRead();
  void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void finished();

private:
  void send(const QUrl& url);
  void onMetaData();
  void onReadyRead();
  void onProgress(qint64 received, qint64 total);
  void onFinished();
  // Follows the redirect the current hop answered with a new hop, or refuses it (a breach).
  void follow(const QUrl& target, int status);
  void breach(const QString& why);

  QNetworkAccessManager& m_network;
  QNetworkRequest m_request;  // the next hop's request, its URL set per hop
  std::optional<QByteArray> m_postBody;
  const QUrl m_first;
  const qint64 m_maxBytes;
  const RedirectScope m_scope;
  // The hops are the manager's children, as Qt makes them, and deleted by this object when it goes
  // first: not inside their own signals, so a hop left behind (aborted and silent) waits here.
  QPointer<QNetworkReply> m_reply;
  std::vector<QPointer<QNetworkReply>> m_left;
  QString m_refusal;
  qint64 m_taken = 0;  // body bytes of the current hop that the caller has read
  int m_redirects = 0;
  bool m_finished = false;
};
