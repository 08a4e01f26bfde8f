/*
 * Checks the command-line parser both in process and through a separate helper program. Twelve
 * named options are accepted in both "--name value" and "--name=value" forms, and unset options
 * answer with the caller's default. Unknown options, `--help`, `--version` and a missing value
 * make the helper exit with code 1 before any settings are written or static destructors run. The
 * accepted options end up as typed values under "debug/" settings keys.
 */
#include "core/CommandParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

using namespace ::testing;

TEST(CommandParser, AcceptsTheTwelveOptionsInBothForms)
{
  CommandParser parser;
  // The first element is the program name; every later one is parsed as an option or value.
  parser.process(QStringList{"DorvTaldo", "--web-inspector", "9222", "--update-channel=3", "--url", "http://x/",
                             "--disable-splash", "--disable-system-decoders", "--disable-updater", "--from-auto-update",
                             "--enable-logging", "stderr", "--log-level=4", "-v", "2", "--disable-gpu",
                             "--no-sandbox"});
  // clang-format off
  const std::vector<std::pair<const char*, const char*>> values = {
    {"web-inspector", "9222"}, {"update-channel", "3"}, {"url", "http://x/"}, {"enable-logging", "stderr"},
    {"log-level", "4"},        {"v", "2"},
  };
  // clang-format on
  for (const auto& [name, value] : values)
  {
    EXPECT_TRUE(parser.isSet(name)) << name;
    // `value` falls back to its second argument only when the option is unset, so "default" must
    // never come back here.
    EXPECT_EQ(parser.value(name, "default").toStdString(), value) << name;
  }
  for (const char* flag : {"disable-splash", "disable-system-decoders", "disable-updater", "from-auto-update",
                           "disable-gpu", "no-sandbox"})
    EXPECT_TRUE(parser.isSet(flag)) << flag;
}

TEST(CommandParser, UnsetOptionsGiveTheDefault)
{
  // Asking a parser that has never processed anything is allowed and answers false.
  CommandParser unprocessed;
  EXPECT_FALSE(unprocessed.isSet("url"));

  CommandParser parser;
  parser.process(QStringList{"DorvTaldo", "positional"});
  EXPECT_FALSE(parser.isSet("url"));
  EXPECT_FALSE(parser.isSet("disable-splash"));
  EXPECT_EQ(parser.value("url", "fallback").toStdString(), "fallback");
}

namespace
{
// Outcome of one helper run; exit code -1 means the helper did not finish normally, with Qt's
// error text in `err`.
struct HelperRun
{
  int exitCode;
  std::string out;
  std::string err;
};

// Runs settings_helper with "start", a settings file in a fresh temporary folder, and the given
// options. The folder is removed when the function returns.
HelperRun startHelper(const QStringList& options)
{
  QTemporaryDir dir;
  QProcess helper;
  helper.start(qEnvironmentVariable("DORV_TEST_BINARY_DIR") + "/tests/settings_helper",
               QStringList{"start", dir.filePath("dorv.ini")} + options);
  if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit)
    return {-1, {}, helper.errorString().toStdString()};
  return {helper.exitCode(), helper.readAllStandardOutput().toStdString(), helper.readAllStandardError().toStdString()};
}
}  // namespace

TEST(CommandParser, UnknownOptionEndsTheProcessAtOnceWithExitCode1)
{
  const std::vector<std::pair<QStringList, const char*>> cases = {
    {{"--bogus"}, "Unknown option 'bogus'."},     {{"--url=http://x/", "--help"}, "Unknown option 'help'."},
    {{"--version"}, "Unknown option 'version'."}, {{"-x"}, "Unknown option 'x'."},
    {{"--url"}, "Missing value after '--url'."},
  };
  for (const auto& [options, message] : cases)
  {
    const HelperRun run = startHelper(options);
    EXPECT_EQ(run.exitCode, 1) << options.join(' ').toStdString();
    EXPECT_THAT(run.err, HasSubstr(message));
    // Neither the destructor marker nor any debug key reaches stdout, so the helper quit at once
    // without writing settings.
    EXPECT_THAT(run.out, Not(HasSubstr("static destructors ran")));
    EXPECT_THAT(run.out, Not(HasSubstr("debug/")));
  }
}

TEST(CommandParser, ApplicationOptionsFillTheDebugKeys)
{
  const HelperRun run = startHelper(
    {"--disable-updater", "--web-inspector=9222", "--url", "http://127.0.0.1:1/", "--no-sandbox", "-v", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Only the options given fill their keys, with a type per key: bool for a flag, int for the
  // port, string for the URL. The rest stay null strings, and `--no-sandbox` and `-v` fill no key.
  EXPECT_EQ(run.out, "debug/disableSplash=QString(null)\n"
                     "debug/disableSystemDecoders=QString(null)\n"
                     "debug/disableUpdater=bool(true)\n"
                     "debug/webInspectorPort=int(9222)\n"
                     "debug/updateChannel=QString(null)\n"
                     "debug/url=QString(http://127.0.0.1:1/)\n"
                     "static destructors ran\n");
}
