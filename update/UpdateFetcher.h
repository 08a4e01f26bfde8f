#pragma once
// One release check: the GET of the service's release feed and the reading of its reply. Made by
// the worker for each check and deleted once its result has been handled.
//
// The feed's last "Release" child of the root is the release; it is valid with a "version" and
// at least one "Package", every Package carrying "file", "fileHash" and "fileName", the version
// and every fileName being single names inside the update cache.
//
// The feed is outside input: its body is capped (MaxUpdateXmlBytes), a transfer that receives
// nothing for the endpoint's transfer time-out or that has not finished by the check deadline ends
// as a network error (1600), redirects are followed only within the service's origin (at most
// GuardedReply::kMaxRedirects of them), and the XML is read without any document type declaration
// (readUpdateXml). The deadline is checked by a timer and at every piece of the body, so a body
// that arrives in a flood of tiny pieces cannot hold the timer off.
//
// Threads: lives on the worker thread with its endpoint; finish is emitted there exactly once per
// fetch.

#include "bridge/ResponseCode.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class GuardedReply;
class UpdateEndpoint;

class UpdateFetcher : public QObject
{
  Q_OBJECT
public:
  // Milliseconds on a monotonic clock.
  using Clock = std::function<qint64()>;

  UpdateFetcher(UpdateEndpoint& endpoint, QObject* parent);
  ~UpdateFetcher() override;

  // For tests: the clock the deadline is read from at every piece of the body (the timer, which
  // ends a feed that sends nothing, keeps real time).
  void setClock(Clock clock) { m_clock = std::move(clock); }

  void fetch(int channel, const QString& accessToken);

  static QDomElement findRelease(const QDomDocument& document);
  static bool validateRelease(const QDomElement& release);

Q_SIGNALS:
  void start();
  // releaseElement is a deep copy of the valid release when code is Success and the feed named
  // one, a null element otherwise.
  void finish(ResponseCode code, QDomElement releaseElement = QDomElement());

private:
  void onReadyRead();
  void onReplyFinished();
  void stopAtDeadline();
  // The check's code; releaseCopy is set to a deep copy of the valid release, when there is one.
  ResponseCode readFeed(const QByteArray& body, QDomElement& releaseCopy);

  UpdateEndpoint& m_endpoint;
  std::unique_ptr<GuardedReply> m_reply;  // the running check; deleted from the event loop when it ends
  QByteArray m_body;                      // read as it arrives, so that the size cap counts every byte
  // The feed read: it owns the release handed out with finish (a node never outlives its
  // document, which Qt does not keep alive for it), until the fetcher is deleted.
  QDomDocument m_feed;
  QTimer m_deadline;
  Clock m_clock;
  qint64 m_startedMs = 0;  // on m_clock
};
