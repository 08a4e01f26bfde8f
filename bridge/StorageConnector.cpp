/*
 * Maps the page's item calls onto paths in one settings group. Each item slot first checks the key
 * with isItemKey, then locks the weak store and reads, writes or removes the item at group/key.
 * Every reply is built with the shared Connector helpers, and the store is looked up afresh on
 * each call.
 */
#include "bridge/StorageConnector.h"

#include "core/Settings.h"

namespace
{
const QString kGroup = SettingsKeys::webStorage;

QString itemPath(const QString& key)
{
  // E.g. the key "theme" becomes the group's name, a slash, then "theme".
  return QStringLiteral("%1/%2").arg(kGroup, key);
}

QVariantMap refused()
{
  return Connector::makeErrorResponse(ResponseCode::UnknownAttribute);
}
}  // namespace

StorageConnector::StorageConnector(std::weak_ptr<Settings> settings, QObject* parent)
  : Connector(parent), m_settings(std::move(settings))
{
}

bool StorageConnector::isItemKey(const QString& key)
{
  return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

QVariantMap StorageConnector::itemKeys()
{
  const auto store = m_settings.lock();
  if (!store)
    return makeSuccessResponse();
  return makeSuccessResponse(store->subKeys(kGroup));
}

QVariantMap StorageConnector::getItem(const QString& key)
{
  if (!isItemKey(key))
    return refused();
  const auto store = m_settings.lock();
  // With no store the code is still 0, but no value is returned.
  if (!store)
    return makeSuccessResponse();
  return makeSuccessResponse(store->get(itemPath(key)));
}

QVariantMap StorageConnector::setItem(const QString& key, const QString& value)
{
  if (!isItemKey(key))
    return refused();
  if (const auto store = m_settings.lock())
    store->set(itemPath(key), value);
  return makeSuccessResponse();
}

QVariantMap StorageConnector::removeItem(const QString& key)
{
  if (!isItemKey(key))
    return refused();
  if (const auto store = m_settings.lock())
    store->remove(itemPath(key));
  return makeSuccessResponse();
}

QVariantMap StorageConnector::clear()
{
  // This is the same path that itemPath("") would build, which is why isItemKey refuses an empty
  // key.
  if (const auto store = m_settings.lock())
    store->remove(kGroup + QLatin1Char('/'));
  return makeSuccessResponse();
}
