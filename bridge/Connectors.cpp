/*
 * Creates one connector for each service that is present and publishes them on a web channel under
 * fixed names. The constructor builds every connector from the services it was given;
 * registerObjects, called afterwards, registers those that exist plus the application's player,
 * skipping any that are null.
 */
#include "bridge/Connectors.h"

#include "bridge/DisplayConnector.h"
#include "bridge/InputConnector.h"
#include "bridge/ServerConnector.h"
#include "bridge/SettingsConnector.h"
#include "bridge/SimpleConnector.h"
#include "bridge/StorageConnector.h"
#include "bridge/SystemConnector.h"
#include "bridge/UserConnector.h"
#include "core/Log.h"

#include <QWebChannel>

Connectors::Connectors(const BridgeServices& services, std::unique_ptr<WebClientLink> webClient, QObject* parent)
  : QObject(parent), m_services(services)
{
  createConnectors(std::move(webClient));
}

Connectors::~Connectors() = default;

void Connectors::createConnectors(std::unique_ptr<WebClientLink> webClient)
{
  if (m_services.display)
    m_display = std::make_unique<DisplayConnector>(m_services.display);
  if (m_services.input)
    m_input = std::make_unique<InputConnector>(m_services.input);
  if (m_services.mediaServer)
    m_server = std::make_unique<ServerConnector>(m_services.mediaServer);
  // Settings and storage share the one weak settings pointer; an expired pointer leaves both out.
  if (!m_services.settings.expired())
  {
    m_settings = std::make_unique<SettingsConnector>(m_services.settings);
    m_storage = std::make_unique<StorageConnector>(m_services.settings);
  }
  // The system connector needs shell, power and the web client link; if any is missing, the link
  // is destroyed when this function returns.
  if (m_services.shell && m_services.power && webClient)
    m_system =
      std::make_unique<SystemConnector>(*m_services.shell, *m_services.power, std::move(webClient), m_services);
  // The user connector depends on the media server only; a missing updater is passed on as a null
  // pointer.
  if (m_services.mediaServer)
    m_user = std::make_unique<UserConnector>(m_services.mediaServer, m_services.updater);
  if (m_server)
    connect(m_server.get(), &ServerConnector::onChanged, this, &Connectors::onTikoServerAttributeChanged);
}

void Connectors::registerObjects(QWebChannel* channel)
{
  m_channel = channel;
  auto publish = [channel](const QString& name, QObject* object) {
    if (object)
      channel->registerObject(name, object);
  };
  publish(QStringLiteral("display"), m_display.get());
  publish(QStringLiteral("input"), m_input.get());
  // The player is owned by the application; if it is already gone, data() is null and it is
  // skipped.
  publish(QStringLiteral("player"), m_services.player.data());
  publish(QStringLiteral("server"), m_server.get());
  publish(QStringLiteral("settings"), m_settings.get());
  publish(QStringLiteral("storage"), m_storage.get());
  publish(QStringLiteral("system"), m_system.get());
  publish(QStringLiteral("user"), m_user.get());
}

void Connectors::onTikoServerAttributeChanged(const QString& key, const QVariant& value)
{
  // Server attribute changes are only logged, with the value read as an integer.
  logDebug("[Connectors] Tiko server attribute %s is now %d.", key, value.toInt());
}
