// A second process for the settings tests.
//   settings_helper write <ini> <key>=<type>:<value>...  sets each value (type text, int, bool,
//       double, long, or null for a null text), destroys the store and ends the process at once,
//       as the program does.
//   settings_helper start <ini> [options...]  builds the store from the application's command
//       line, prints "key=<typed value>" for each debug key and returns from main normally.
// A static object announces its destructor on stdout, so the caller can tell how the process
// ended.

#include "core/Settings.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
struct StaticDestructorMarker
{
  ~StaticDestructorMarker()
  {
    std::fputs("static destructors ran\n", stdout);
    std::fflush(stdout);
  }
} marker;

QVariant parseValue(const QString& text)
{
  const QString type = text.section(':', 0, 0);
  const QString value = text.section(':', 1);
  if (type == "int")
    return value.toInt();
  if (type == "bool")
    return value == "true";
  if (type == "double")
    return value.toDouble();
  if (type == "long")
    return value.toLongLong();
  if (type == "null")
    return QString();
  return value;
}

QString typed(const QVariant& value)
{
  if (!value.isValid())
    return QStringLiteral("invalid");
  if (value.isNull())
    return QStringLiteral("%1(null)").arg(QString::fromLatin1(value.typeName()));
  return QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString());
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc < 3)
    return 2;
  const QString mode = QString::fromUtf8(argv[1]);
  auto file = std::make_shared<QSettings>(QString::fromUtf8(argv[2]), QSettings::IniFormat);

  if (mode == "write")
  {
    QCoreApplication app(argc, argv);
    {
      Settings settings(nullptr, file);
      file.reset();
      for (int i = 3; i < argc; ++i)
      {
        const QString pair = QString::fromUtf8(argv[i]);
        settings.set(pair.section('=', 0, 0), parseValue(pair.section('=', 1)));
      }
    }
    std::fflush(stdout);
    std::_Exit(0);
  }

  if (mode == "start")
  {
    // The application sees the program name followed by the options only.
    std::vector<char*> arguments{argv[0]};
    for (int i = 3; i < argc; ++i)
      arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    int count = int(arguments.size()) - 1;
    QCoreApplication app(count, arguments.data());
    Settings settings(&app, file);
    for (const char* key : {"debug/disableSplash", "debug/disableSystemDecoders", "debug/disableUpdater",
                            "debug/webInspectorPort", "debug/updateChannel", "debug/url"})
      std::printf("%s=%s\n", key, qPrintable(typed(settings.get(key))));
    return 0;
  }
  return 2;
}
