#pragma once
// Every key of the settings file, named once: its name, the type its readers convert it to, and
// its default where the default is a plain value (none where the reader works one out, such as a
// window size from the screen, or where a missing key means "not configured").
//
// A key is a group and a name joined by "/"; the page's storage items live under "web/" with a
// name of the page's choosing. The row objects are constants: any thread may read them.

#include <QLatin1String>
#include <QMetaType>
#include <QString>
#include <QVariant>

struct SettingKey
{
  const char* name;
  QMetaType::Type type;
  const char* defaultText;  // null: no plain default

  QLatin1String latin1() const { return QLatin1String(name); }
  operator QString() const { return QString(latin1()); }
  // The default converted to the key's type; an invalid QVariant when there is none.
  QVariant defaultValue() const
  {
    if (!defaultText)
      return QVariant();
    QVariant value{QString(QLatin1String(defaultText))};
    value.convert(int(type));
    return value;
  }
};

namespace SettingsKeys
{
// clang-format off
//                                 name                           type               default
inline constexpr SettingKey version              {"version",                     QMetaType::Int,     "1"};
inline constexpr SettingKey visibility           {"ui/visibility",               QMetaType::Int,     nullptr};
inline constexpr SettingKey windowStates         {"ui/windowStates",             QMetaType::Int,     nullptr};
inline constexpr SettingKey windowX              {"ui/windowX",                  QMetaType::Double,  nullptr};
inline constexpr SettingKey windowY              {"ui/windowY",                  QMetaType::Double,  nullptr};
inline constexpr SettingKey windowWidth          {"ui/windowWidth",              QMetaType::Double,  nullptr};
inline constexpr SettingKey windowHeight         {"ui/windowHeight",             QMetaType::Double,  nullptr};
inline constexpr SettingKey screen               {"ui/screen",                   QMetaType::QString, nullptr};
inline constexpr SettingKey keepOnTop            {"ui/keepOnTop",                QMetaType::Int,     "0"};
inline constexpr SettingKey webInspectorPort     {"debug/webInspectorPort",      QMetaType::Int,     nullptr};
inline constexpr SettingKey url                  {"debug/url",                   QMetaType::QString, nullptr};
inline constexpr SettingKey disableSplash        {"debug/disableSplash",         QMetaType::Bool,    "false"};
inline constexpr SettingKey disableSystemDecoders{"debug/disableSystemDecoders", QMetaType::Bool,    "false"};
inline constexpr SettingKey disableUpdater       {"debug/disableUpdater",        QMetaType::Bool,    "false"};
inline constexpr SettingKey updateChannel        {"debug/updateChannel",         QMetaType::QString, "0"};
inline constexpr SettingKey cecUseKeyUpDown      {"cec/useKeyUpDown",            QMetaType::Bool,    "false"};
inline constexpr SettingKey cecVerboseLogging    {"cec/verboseLogging",          QMetaType::Bool,    "false"};
inline constexpr SettingKey cecActivateSource    {"cec/activateSource",          QMetaType::Bool,    "false"};
inline constexpr SettingKey cecHdmiPort          {"cec/HDMIPort",                QMetaType::Int,     "0"};
inline constexpr SettingKey webStorage           {"web",                         QMetaType::QString, nullptr};
inline constexpr SettingKey renderer             {"renderer",                    QMetaType::QString, "angle"};
inline constexpr SettingKey openGLSurfaceFormat  {"openGLSurfaceFormat",         QMetaType::QString, nullptr};
// clang-format on
}  // namespace SettingsKeys
