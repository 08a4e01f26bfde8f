#include "bridge/SettingsConnector.h"

#include "bridge/PageNumber.h"
#include "core/Settings.h"

#include <limits>

namespace
{
// The keep-on-top flag: a whole number that fits an int (values other than 0, 1 and 2 mean
// never); a number that would wrap is refused. A text that is no number and a boolean are stored
// as toInt makes them.
std::optional<int> keepOnTopValue(const QVariant& value)
{
  bool isNumber = false;
  value.toDouble(&isNumber);
  if (!isNumber || value.userType() == QMetaType::Bool)
    return value.toInt();
  return pageWholeNumber(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// The remote developer tools listen on this port: only a whole number that is a TCP port passes.
std::optional<int> portValue(const QVariant& value)
{
  return pageWholeNumber(value, 1, 65535);
}
}  // namespace

SettingsConnector::SettingsConnector(std::weak_ptr<Settings> settings, QObject* parent)
  : Connector(parent), m_settings(std::move(settings))
{
  if (auto store = m_settings.lock())
    connect(store.get(), &Settings::onChanged, this, &SettingsConnector::onSettingChanged);

  registerSetting(QStringLiteral("keepOnTop"), SettingsKeys::keepOnTop, QMetaType::UInt, &keepOnTopValue, true);
  registerSetting(QStringLiteral("webInspectorPort"), SettingsKeys::webInspectorPort, QMetaType::Int, &portValue,
                  false);
}

void SettingsConnector::registerSetting(const QString& name, const QString& key, int metaType,
                                        std::function<std::optional<int>(const QVariant&)> toStored, bool echo)
{
  registerAttribute(
    name, metaType,
    [this, key] {
      const auto store = m_settings.lock();
      if (!store)
        return AttributeResponse(ResponseCode::AttributeReadFailed);
      return AttributeResponse(store->get(key), ResponseCode::Success);
    },
    [this, key, toStored, echo](const QVariant& value) {
      const auto store = m_settings.lock();
      if (!store)
        return ResponseCode::AttributeWriteFailed;
      const std::optional<int> stored = toStored(value);
      if (!stored)
        return ResponseCode::InvalidType;
      m_notify = echo;
      store->set(key, *stored);
      m_notify = true;
      return ResponseCode::Success;
    });
}

void SettingsConnector::onSettingChanged(const QString& key, const QVariant& value)
{
  const int slash = key.indexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? key : key.mid(slash + 1);
  if (m_notify && hasAttribute(name))
    Q_EMIT onChanged(name, value);
}
