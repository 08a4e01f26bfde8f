#include "bridge/SettingsConnector.h"

#include "core/Settings.h"

namespace
{
// The remote developer tools listen on this port: only a whole number that is a TCP port passes.
ResponseCode checkPort(const QVariant& value)
{
  if (value.userType() == QMetaType::Bool)
    return ResponseCode::InvalidType;
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok || number != double(qint64(number)) || number < 1 || number > 65535)
    return ResponseCode::InvalidType;
  return ResponseCode::Success;
}
}  // namespace

SettingsConnector::SettingsConnector(std::weak_ptr<Settings> settings, QObject* parent)
  : Connector(parent), m_settings(std::move(settings))
{
  if (auto store = m_settings.lock())
    connect(store.get(), &Settings::onChanged, this, &SettingsConnector::onSettingChanged);

  registerSetting(QStringLiteral("keepOnTop"), SettingsKeys::keepOnTop, QMetaType::UInt, nullptr, true);
  registerSetting(QStringLiteral("webInspectorPort"), SettingsKeys::webInspectorPort, QMetaType::Int,
                  &checkPort, false);
}

void SettingsConnector::registerSetting(const QString& name, const QString& key, int metaType,
                                        std::function<ResponseCode(const QVariant&)> check, bool echo)
{
  registerAttribute(
    name, metaType,
    [this, key] {
      const auto store = m_settings.lock();
      if (!store)
        return AttributeResponse(ResponseCode::AttributeReadFailed);
      return AttributeResponse(store->get(key), ResponseCode::Success);
    },
    [this, key, check, echo](const QVariant& value) {
      const auto store = m_settings.lock();
      if (!store)
        return ResponseCode::AttributeWriteFailed;
      if (check)
        if (const ResponseCode refused = check(value); refused != ResponseCode::Success)
          return refused;
      m_notify = echo;
      store->set(key, value.toInt());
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
