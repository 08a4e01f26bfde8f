#include "bridge/ServerConnector.h"

#include "core/Log.h"

ServerConnector::ServerConnector(MediaServerService* server, QObject* parent) : Connector(parent), m_server(server)
{
  connect(server, &MediaServerService::onBoundPortChanged, this, &ServerConnector::onTikoServerPortChanged);

  // The manager lives as long as the application; a missing one means shut-down is under way,
  // and the page gets an empty value with code 0.
  const QVariant noText = QStringLiteral("");
  auto read = [this](auto field, QVariant gone) {
    return [this, field, gone] { return AttributeResponse(m_server ? field(*m_server) : gone, ResponseCode::Success); };
  };
  registerReadOnlyAttribute(QStringLiteral("protocol"), QMetaType::QString,
                            read([](const MediaServerService& s) { return QVariant(s.protocol()); }, noText));
  registerReadOnlyAttribute(QStringLiteral("address"), QMetaType::QString,
                            read([](const MediaServerService& s) { return QVariant(s.address()); }, noText));
  registerReadOnlyAttribute(QStringLiteral("port"), QMetaType::Int,
                            read([](const MediaServerService& s) { return QVariant(int(s.boundPort())); }, 0));
}

void ServerConnector::onTikoServerPortChanged(int newPort)
{
  logDebug("[ServerConnector] Tiko server port is now %d.", newPort);
  Q_EMIT onChanged(QStringLiteral("port"), newPort);
}
