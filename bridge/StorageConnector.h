#pragma once
// "storage": the page's own persistent key/value items, kept in the settings file under "web/".
//
// An item's key is one of the page's own names: not empty, and free of the store's separators
// "/" and "\". Any other key is refused with 51 and changes nothing, so that no call can clear
// the whole group, reach items below another item, step outside "web/", or store under a key that
// the file would read back differently after a restart.
//
// The store is held weakly and never kept alive: once the application has released it, every
// slot answers {"errorCode": 0} and does nothing.
//
// Threads: GUI thread.

#include "bridge/Connector.h"

#include <memory>

class Settings;

class StorageConnector : public Connector
{
  Q_OBJECT
public:
  explicit StorageConnector(std::weak_ptr<Settings> settings, QObject* parent = nullptr);

  static bool isItemKey(const QString& key);

public Q_SLOTS:
  QVariantMap itemKeys();
  QVariantMap getItem(const QString& key);
  QVariantMap setItem(const QString& key, const QString& value);
  QVariantMap removeItem(const QString& key);
  QVariantMap clear();

private:
  std::weak_ptr<Settings> m_settings;
};
