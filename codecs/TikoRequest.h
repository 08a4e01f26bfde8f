#pragma once
// One request to the embedded media server: a GET, or a POST with an empty body, to a path on
// the server the manager announces; done() gives the reply's HTTP status, or -1 when there is
// none (no connection, no HTTP reply).
//
// Threads: the thread that made it (its network manager's); done() is emitted there once.

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class TikoServerManager;

class TikoRequest : public QObject
{
  Q_OBJECT
public:
  enum class Method
  {
    Get,
    Post,
  };

  TikoRequest(const TikoServerManager& server, QNetworkAccessManager& network, const QString& path, Method method,
              QObject* parent = nullptr);

  // Sends the request once.
  void perform();

Q_SIGNALS:
  void done(int statusCode);

private:
  QNetworkAccessManager& m_network;
  const QString m_url;
  const Method m_method;
};
