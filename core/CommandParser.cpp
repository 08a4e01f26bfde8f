/*
 * Declares the accepted options from two fixed tables and parses the command line with
 * QCommandLineParser. process ends the program on a command line it cannot parse, while parse only
 * reports it. isSet and value read the parser only after a successful parse, so until then every
 * option reads as unset and every value as its default.
 */
#include "core/CommandParser.h"

#include "core/Log.h"

#include <QCommandLineOption>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace
{
// name, value name (empty for a flag), description
struct OptionRow
{
  const char* name;
  const char* valueName;
  const char* description;
};

// Added in two batches, in this order.
// clang-format off
constexpr OptionRow kFirstOptions[] = {
  {"web-inspector",           "port",    "Start the Chromium developer tools on the specified port."},
  {"update-channel",          "channel", "Query this channel for update installation packages."},
  {"url",                     "url",     "URL to load in the host client."},
  {"disable-splash",          "",        ""},
  {"disable-system-decoders", "",        ""},
  {"disable-updater",         "",        ""},
  {"from-auto-update",        "",        ""},
};
// clang-format on

// clang-format off
constexpr OptionRow kSecondOptions[] = {
  {"enable-logging",          "stream",    "Log to this output stream."},
  {"log-level",               "level",     "Log level."},
  {"v",                       "verbosity", "Verbosity level."},
  {"disable-gpu",             "",          ""},
  {"no-sandbox",              "",          ""},
};
// clang-format on

template <size_t N>
QList<QCommandLineOption> optionsOf(const OptionRow (&rows)[N])
{
  QList<QCommandLineOption> options;
  for (const OptionRow& row : rows)
  {
    // An empty value name makes the option a flag, as with "disable-gpu"; "log-level" with "level"
    // takes a value.
    const QString valueName = QString::fromLatin1(row.valueName);
    // Options with a value default to an empty one.
    options.append(
      QCommandLineOption(QString::fromLatin1(row.name), QString::fromLatin1(row.description), valueName, QString()));
  }
  return options;
}
}  // namespace

CommandParser::CommandParser()
{
  // Both tables are added before any parse; an option in neither makes parsing fail.
  m_parser.addOptions(optionsOf(kFirstOptions));
  m_parser.addOptions(optionsOf(kSecondOptions));
}

void CommandParser::process(const QCoreApplication& application)
{
  Q_UNUSED(application);
  // The arguments come from QCoreApplication::arguments, not from the object passed in.
  process(QCoreApplication::arguments());
}

void CommandParser::process(const QStringList& arguments)
{
  if (!m_parser.parse(arguments))
  {
    const QString program = QCoreApplication::applicationName();
    const QString message = m_parser.errorText();
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(message));
    // _Exit need not flush streams, so the message is pushed out before the process ends.
    std::fflush(stderr);
    logError("[CommandParser] %s", message);
    // Static objects may still be in use by other threads: end here, without their destructors.
    std::_Exit(EXIT_FAILURE);
  }
  m_processed = true;
}

bool CommandParser::parse(const QStringList& arguments)
{
  m_processed = m_parser.parse(arguments);
  return m_processed;
}

bool CommandParser::isSet(const QString& name) const
{
  return m_processed && m_parser.isSet(name);
}

QString CommandParser::value(const QString& name, const QString& defaultValue) const
{
  // Example: value("log-level", "info") gives "info" when --log-level was not given, and the given
  // text otherwise.
  if (!isSet(name))
    return defaultValue;
  return m_parser.value(name);
}
