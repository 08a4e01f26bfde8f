#pragma once
// "settings": two of the shell's own settings as attributes, and onChanged whenever the store
// announces a change of either (whoever made it). A write of "webInspectorPort" by the page is
// not echoed back; a write of "keepOnTop" is.
//
// The store is held weakly and never kept alive: once the application has released it, reads
// answer 53 and writes 54.
//
// Threads: GUI thread. Settings::onChanged arrives here queued when a change is made elsewhere.

#include "bridge/Connector.h"

#include <memory>
#include <optional>

class Settings;

class SettingsConnector : public Connector
{
  Q_OBJECT
public:
  explicit SettingsConnector(std::weak_ptr<Settings> settings, QObject* parent = nullptr);

Q_SIGNALS:
  void onChanged(const QString& key, const QVariant& value);

private Q_SLOTS:
  void onSettingChanged(const QString& key, const QVariant& value);

private:
  void registerSetting(const QString& name, const QString& key, int metaType,
                       std::function<std::optional<int>(const QVariant&)> toStored, bool echo);

  std::weak_ptr<Settings> m_settings;
  bool m_notify = true;
};
