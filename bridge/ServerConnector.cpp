#include "bridge/ServerConnector.h"

#include "core/Log.h"

ServerConnector::ServerConnector(MediaServerService* server, QObject* parent) : Connector(parent), m_server(server)
{
  connect(server, &MediaServerService::onBoundPortChanged, this, &ServerConnector::onTikoServerPortChanged);

  // The manager lives as long as the application; a missing one means shut-down is under way.
  auto read = [this](auto field) {
    return [this, field] {
      if (!m_server)
        return AttributeResponse(ResponseCode::AttributeReadFailed);
      return AttributeResponse(field(*m_server), ResponseCode::Success);
    };
  };
  registerReadOnlyAttribute("protocol", QMetaType::QString,
                            read([](const MediaServerService& s) { return QVariant(s.protocol()); }));
  registerReadOnlyAttribute("address", QMetaType::QString,
                            read([](const MediaServerService& s) { return QVariant(s.address()); }));
  registerReadOnlyAttribute("port", QMetaType::Int,
                            read([](const MediaServerService& s) { return QVariant(int(s.boundPort())); }));
}

void ServerConnector::onTikoServerPortChanged(int newPort)
{
  logDebug("[ServerConnector] Tiko server port is now %d.", newPort);
  Q_EMIT onChanged(QStringLiteral("port"), newPort);
}
