// The Logger: argument kinds, formats that don't fit, the banner, Qt's messages, the QML logger.
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// Qt and standard arguments through fmt::sprintf: a QStringList prints as a bracketed list of
// quoted items, an empty one as [], a null QString as nothing, a null const char* as (null).
TEST(LogFormatting, ArgumentKinds)
{
  EXPECT_EQ(fmt::sprintf("%s", QStringList{"a", "b"}), "[\"a\",\"b\"]");
  EXPECT_EQ(fmt::sprintf("%s", QStringList{}), "[]");
  EXPECT_EQ(fmt::sprintf("%s|%s",
                         QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                           "e"),
                         QString()),
            "Gr\xC3\xBC\xC3\x9F"
            "e|");
  // Each integer keeps its own width: int64_t(-1) << 40 is -2^40, -1099511627776, and 1 << 63 read
  // by %llu stays 9223372036854775808 with no sign.
  EXPECT_EQ(fmt::sprintf("%d %d %u %llu", int32_t(-7), int64_t(-1) << 40, uint32_t(7), uint64_t(1) << 63),
            "-7 -1099511627776 7 9223372036854775808");
  EXPECT_EQ(fmt::sprintf("%.2f %s %s", 2.5, std::string("std"), "c"), "2.50 std c");
  // %p gives lowercase hex with a 0x prefix and no zero padding.
  EXPECT_EQ(fmt::sprintf("%p", reinterpret_cast<void*>(0x1f)), "0x1f");
  EXPECT_EQ(fmt::sprintf("%s", static_cast<const char*>(nullptr)), "(null)");
}

// A format whose placeholders don't fit never escapes the log call; the line keeps its raw format.
TEST(LogFormatting, MismatchedFormatsAreWrittenRawWithAMarker)
{
  TestLog log;
  EXPECT_NO_THROW(logInfo("[Test] count %d", "not a number"));
  EXPECT_NO_THROW(logInfo("[Test] two %s %s", QString("one")));
  EXPECT_NO_THROW(logError("[Test] stray %"));
  EXPECT_NO_THROW(logWarning("[Test] width %*d", 3));

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 4u);
  const char* raw[] = {"[Test] count %d", "[Test] two %s %s", "[Test] stray %", "[Test] width %*d"};
  for (size_t i = 0; i < 4; ++i)
  {
    // rfind at position 0 returns 0 only when the line begins with the raw format, its
    // placeholders unexpanded; the format-error note follows after it.
    EXPECT_EQ(lines[i].text.rfind(raw[i], 0), 0u) << lines[i].text;
    EXPECT_NE(lines[i].text.find("[format error"), std::string::npos) << lines[i].text;
  }
  // A failed format still keeps the level of its call.
  EXPECT_EQ(lines[2].level, "ERROR");
}

TEST(Logger, StartBannerIsTheFirstThreeLines)
{
  TestLog log;
  const auto lines = log.all();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, "INFO");
  // The banner precedes every test line, which is why the other tests read linesAfterBanner.
  EXPECT_EQ(lines[0].text, std::string("Starting Dorv Taldo version: ") + DORV_VERSION_STRING);
  EXPECT_EQ(lines[1].text, "Running on: " + QSysInfo::prettyProductName().toStdString() + " [" +
                             QSysInfo::kernelVersion().toStdString() + "] " +
                             QSysInfo::currentCpuArchitecture().toStdString());
  EXPECT_EQ(lines[2].text, "Happy Dorving!");
}

TEST(Logger, QtMessagesWithAndWithoutALineNumber)
{
  TestLog log;
  // A default context has no file, so the line is the message alone; with a file the line reads
  // file:line:function: message.
  const QMessageLogContext none;
  const QMessageLogContext located("player.cpp", 12, "void Player::play()", "default");
  // A null function still leaves its empty field between the colons.
  const QMessageLogContext noFunction("a.cpp", 3, nullptr, "default");
  // Percent signs in the file, function and message are copied as they are, never read as
  // placeholders.
  const QMessageLogContext percents("odd%2.cpp", 8, "int f%1()", "default");
  Logger::handleQtMessage(QtWarningMsg, none, "bare 100% text");
  Logger::handleQtMessage(QtDebugMsg, located, "with place");
  Logger::handleQtMessage(QtCriticalMsg, noFunction, "critical");
  // Called directly, the handler returns after a fatal message, which is logged at ERROR like a
  // critical one.
  Logger::handleQtMessage(QtFatalMsg, none, "fatal");
  Logger::handleQtMessage(QtInfoMsg, none, "info");
  Logger::handleQtMessage(QtWarningMsg, percents, "m%3");
  // Qt's own calls reach the log through the handler that initialize installed.
  qWarning("routed %d", 5);

  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].level, "WARN");
  EXPECT_EQ(lines[0].text, "bare 100% text");
  EXPECT_EQ(lines[1].level, "DEBUG");
  EXPECT_EQ(lines[1].text, "player.cpp:12:void Player::play(): with place");
  EXPECT_EQ(lines[2].level, "ERROR");
  EXPECT_EQ(lines[2].text, "a.cpp:3:: critical");
  EXPECT_EQ(lines[3].level, "ERROR");
  EXPECT_EQ(lines[4].level, "INFO");
  EXPECT_EQ(lines[5].text, "odd%2.cpp:8:int f%1(): m%3");
  EXPECT_EQ(lines[6].level, "WARN");
  EXPECT_NE(lines[6].text.find("routed 5"), std::string::npos);
}

TEST(Logger, QmlLogsThroughTheSingletonWithPercentSigns)
{
  TestLog log;
  // Registration has to come before setData so the module import in the QML below resolves.
  registerLoggerQmlTypes();
  {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\n"
                      "import Dorv 1.0\n"
                      "QtObject {\n"
                      "  Component.onCompleted: {\n"
                      "    Logger.log(LoggerLevel.Info, '[Web] 100% of %s %d');\n"
                      "    Logger.log(LoggerLevel.Error, '[Web] failed');\n"
                      "    Logger.log(17, '[Web] unknown level');\n"
                      "    Logger.log(-3, '[Web] negative level');\n"
                      "  }\n"
                      "}\n",
                      QUrl());
    // create() runs Component.onCompleted, so all four QML calls happen here; the object is
    // declared after the engine and so is deleted before it.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
  }
  // The engine is gone; it must not have taken the Logger with it.
  logInfo("[Test] after the engine");

  const auto lines = log.linesAfterBanner();
  // Of the four QML calls the one with level 17 is dropped, leaving three QML lines and the one
  // logged after the engine.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, "INFO");
  EXPECT_EQ(lines[0].text, "[Web] 100% of %s %d");
  EXPECT_EQ(lines[1].level, "ERROR");
  EXPECT_EQ(lines[2].level, "-3");  // 17 lies above the threshold and is filtered
  EXPECT_EQ(lines[3].text, "[Test] after the engine");
}

// The log may quote what the page sends: the folders the log makes are the user's alone.
TEST(Logger, MakesTheLogFolderPrivate)
{
  // The log folder is named before a process starts: the run is one of its own.
  if (childRow().isEmpty())
  {
    // Parent branch: rerun this test in a child whose log folder variable points at a path where
    // neither level exists yet.
    QTemporaryDir dir;
    EXPECT_TRUE(
      runInChild(QStringLiteral("made/Logs"), {{"DORV_LOG_DIR", QFile::encodeName(dir.filePath("made/Logs"))}}));
    // The child's initialize made both levels of the path.
    EXPECT_TRUE(QFileInfo(dir.filePath("made/Logs")).isDir());
    return;
  }
  const QString logs = TestLog::folder().path();
  // The folder must not exist yet, so that the logger makes it with its own modes.
  ASSERT_FALSE(QFileInfo::exists(logs));
  Logger::instance().initialize("private");
  Logger::instance().shutdown();
  // Both the parent folder and the log folder itself are checked: no read bit for group or others,
  // write for the owner.
  for (const QString& folder : {QFileInfo(logs).path(), logs})
  {
    SCOPED_TRACE(folder.toStdString());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_TRUE(QFileInfo(folder).permissions() & QFileDevice::WriteOwner);
  }
}
