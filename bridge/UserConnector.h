#pragma once
// "user": the signed-in user's access token and the client identifier, which the page writes and
// never reads back. Both are secrets: nothing here logs them, in any form.
//
// Threads: GUI thread.

#include "bridge/BridgeServices.h"
#include "bridge/Connector.h"

class UserConnector : public Connector
{
  Q_OBJECT
public:
  // The updater is optional: without one, the token goes to the media server only.
  UserConnector(MediaServerService* server, UpdaterService* updater, QObject* parent = nullptr);

private:
  QPointer<MediaServerService> m_server;
  QPointer<UpdaterService> m_updater;
};
