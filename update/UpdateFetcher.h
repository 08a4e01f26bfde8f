#pragma once
// One release check: the GET of the service's release feed and the reading of its reply. Made by
// the worker for each check and deleted once its result has been handled.
//
// The feed's last "Release" child of the root is the release; it is valid with a "version" and
// at least one "Package", every Package carrying "file", "fileHash" and "fileName", the version
// and every fileName being single names inside the update cache.
//
// Threads: lives on the worker thread with its endpoint; finish is emitted there exactly once per
// fetch.

#include "bridge/ResponseCode.h"

#include <QDomElement>
#include <QObject>
#include <QString>

class QDomDocument;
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
  void onReplyFinished(QNetworkReply* reply);

  UpdateEndpoint& m_endpoint;
};
