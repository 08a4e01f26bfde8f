#include "bridge/UserConnector.h"

UserConnector::UserConnector(MediaServerService* server, UpdaterService* updater, QObject* parent)
  : Connector(parent), m_server(server), m_updater(updater)
{
  // A service that has gone (shut-down is under way) is skipped; the page is answered 0 either way.
  registerWriteOnlyAttribute(QStringLiteral("accessToken"), QMetaType::QString, [this](const QVariant& value) {
    const QString token = value.toString();
    if (m_server)
      m_server->setToken(token);
    if (m_updater)
      m_updater->setAccessToken(token);
    return ResponseCode::Success;
  });
  registerWriteOnlyAttribute(QStringLiteral("clientID"), QMetaType::QString, [this](const QVariant& value) {
    if (m_server)
      m_server->setClientID(value.toString());
    return ResponseCode::Success;
  });
}
