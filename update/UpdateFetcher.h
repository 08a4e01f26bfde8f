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
// as a network error (1600), redirects are followed only to addresses the service's own address
// check accepts, and the XML is read without any document type declaration (readUpdateXml).
//
// Threads: lives on the worker thread with its endpoint; finish is emitted there exactly once per
// fetch.

#include "bridge/ResponseCode.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;
class UpdateEndpoint;

class UpdateFetcher : public QObject
{
  Q_OBJECT
public:
  UpdateFetcher(UpdateEndpoint& endpoint, QObject* parent);

  void fetch(int channel, const QString& accessToken);

  static QDomElement findRelease(const QDomDocument& document);
  static bool validateRelease(const QDomElement& release);

Q_SIGNALS:
  void start();
  // releaseElement is a deep copy of the valid release when code is Success and the feed named
  // one, a null element otherwise.
  void finish(ResponseCode code, QDomElement releaseElement = QDomElement());

private:
  void onReplyFinished();
  // The check's code; releaseCopy is set to a deep copy of the valid release, when there is one.
  ResponseCode readFeed(const QByteArray& body, QDomElement& releaseCopy);

  UpdateEndpoint& m_endpoint;
  QPointer<QNetworkReply> m_reply;  // the running check; deleted from the event loop when it ends
  QByteArray m_body;                // read as it arrives, so that the size cap counts every byte
  // The feed read: it owns the release handed out with finish (a node never outlives its
  // document, which Qt does not keep alive for it), until the fetcher is deleted.
  QDomDocument m_feed;
  QTimer m_deadline;
};
