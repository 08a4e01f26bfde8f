#pragma once
// The registry of bridge objects: owns the connectors and publishes them, with the player,
// on the web view's channel under their fixed names. A connector whose service the program
// does not have is neither created nor published.
//
// Threads: created, used and destroyed on the GUI thread, by the web controller (one registry
// per web controller; it deletes the registry before it closes).

#include "bridge/BridgeServices.h"
#include "bridge/WebClientLink.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWebChannel;
class DisplayConnector;
class InputConnector;
class ServerConnector;
class SettingsConnector;
class StorageConnector;
class SystemConnector;
class UserConnector;

class Connectors : public QObject
{
  Q_OBJECT
public:
  // "system" is created only with a shell, a power component and a link to the web controller.
  explicit Connectors(const BridgeServices& services, std::unique_ptr<WebClientLink> webClient = nullptr,
                      QObject* parent = nullptr);
  // Destroys the connectors in reverse declaration order: user first, display last.
  ~Connectors() override;

  // Publishes "display", "input", "player", "server", "settings", "storage", "system", "user"
  // (those that exist), in that order. The channel is not owned.
  void registerObjects(QWebChannel* channel);

private Q_SLOTS:
  void onTikoServerAttributeChanged(const QString& key, const QVariant& value);

private:
  void createConnectors(std::unique_ptr<WebClientLink> webClient);

  BridgeServices m_services;
  QWebChannel* m_channel = nullptr;
  std::unique_ptr<DisplayConnector> m_display;
  std::unique_ptr<InputConnector> m_input;
  std::unique_ptr<SettingsConnector> m_settings;
  std::unique_ptr<ServerConnector> m_server;
  std::unique_ptr<StorageConnector> m_storage;
  std::unique_ptr<SystemConnector> m_system;
  std::unique_ptr<UserConnector> m_user;
};
