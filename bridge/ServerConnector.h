#pragma once
// "server": where the embedded media server listens, and its port whenever it changes.
//
// Threads: GUI thread. The manager is read afresh on every call.

#include "bridge/BridgeServices.h"
#include "bridge/Connector.h"

class ServerConnector : public Connector
{
  Q_OBJECT
public:
  explicit ServerConnector(MediaServerService* server, QObject* parent = nullptr);

Q_SIGNALS:
  // Emitted with the key "port" only.
  void onChanged(const QString& key, const QVariant& value);

private Q_SLOTS:
  void onTikoServerPortChanged(int newPort);

private:
  QPointer<MediaServerService> m_server;
};
