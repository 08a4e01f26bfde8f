/*
 * Checks free helpers from core/Utils: environment access, scale steps, argv building, file
 * hashing, direct-host decoding, replacement and text forms, file and resource copying, QML
 * component creation, property reading and reply logging. Tests that touch disk work inside
 * QTemporaryDir folders, and those that set environment variables unset them at the end.
 * ScriptHolder gives readProperty an object with one QJSValue property and one plain int property.
 */
#include "core/Paths.h"
#include "core/RuntimeException.h"
#include "core/Utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QMetaProperty>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <limits>

using ::testing::HasSubstr;

namespace
{
// ASSERT failures here return only from this helper, so the calling test continues after a failed
// write.
void writeFile(const QString& path, const QByteArray& content)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(content), content.size());
}

// Returns empty bytes when the file cannot be opened, so a missing file reads like an empty one.
QByteArray readFile(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// Both properties are CONSTANT: script returns the QJSValue given at construction, and plain
// always returns 7.
class ScriptHolder : public QObject
{
  Q_OBJECT
  Q_PROPERTY(QJSValue script READ script CONSTANT)
  Q_PROPERTY(int plain READ plain CONSTANT)
public:
  explicit ScriptHolder(QJSValue value) : m_value(std::move(value)) {}
  QJSValue script() const { return m_value; }
  int plain() const { return 7; }

private:
  QJSValue m_value;
};

// An empty value still counts as set, so putEnv with an empty QString creates the variable. Names
// and values cross as UTF-8, as the raw qgetenv bytes show.
TEST(Utils, EnvironmentReadWriteAndPresence)
{
  const QString name = QString::fromUtf8("DORV_TEST_VAR_\xc3\xa9");
  qunsetenv(name.toUtf8().constData());
  EXPECT_FALSE(envIsSet(name));
  EXPECT_TRUE(putEnv(name, QString()));
  EXPECT_TRUE(envIsSet(name));
  EXPECT_EQ(getEnv(name), QString());
  EXPECT_TRUE(putEnv(name, QString::fromUtf8("caf\xc3\xa9")));
  EXPECT_EQ(getEnv(name), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(qgetenv(name.toUtf8().constData()), QByteArray("caf\xc3\xa9"));
  qunsetenv(name.toUtf8().constData());
}

// scaleStep rounds up to the next step among those checked here (1, 1.25, 1.5, 1.75, 2, 2.25, 2.5,
// 3, 3.5). It clamps to 1 below and to 3.5 above, including infinity, and NaN gives 1. For
// example, 1.3 gives 1.5 and 2.51 gives 3.
TEST(Utils, ScaleStepPicksTheNextStep)
{
  // clang-format off
  const std::vector<std::pair<double, double>> cases = {
    {-4, 1},     {0, 1},     {1, 1},    {1.01, 1.25}, {1.25, 1.25}, {1.3, 1.5}, {1.75, 1.75},
    {1.8, 2},    {2.1, 2.25}, {2.5, 2.5}, {2.51, 3},   {3, 3},       {3.01, 3.5}, {100, 3.5},
    {std::numeric_limits<double>::infinity(), 3.5},    {std::nan(""), 1},
  };
  // clang-format on
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(scaleStep(value), expected) << value;
}

// makeArgv keeps the original pointers, appends UTF-8 copies of the extra strings and ends with a
// null pointer, so argv()[argc()] is nullptr as in a real argv.
TEST(Utils, MakeArgvAppendsCopiesAndANullPointer)
{
  char first[] = "DorvTaldo";
  char second[] = "--fullscreen";
  char* argv[] = {first, second, nullptr};
  auto args = makeArgv(2, argv, {"--extra", QString::fromUtf8("\xc3\xa9")});
  ASSERT_EQ(args.argc(), 4);
  EXPECT_EQ(args.argv()[0], first);
  EXPECT_EQ(args.argv()[1], second);
  EXPECT_STREQ(args.argv()[2], "--extra");
  EXPECT_STREQ(args.argv()[3], "\xc3\xa9");
  EXPECT_EQ(args.argv()[4], nullptr);

  auto plain = makeArgv(2, argv);
  EXPECT_EQ(plain.argc(), 2);
  EXPECT_EQ(plain.argv()[2], nullptr);
}

// fileHash returns the digest in lowercase hex, or an empty string when the path cannot be read as
// a file.
TEST(Utils, FileHashOfKnownContentAndOfUnreadableFiles)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeFile(dir.filePath("abc"), "abc");
  // Larger than one read buffer, so the digest covers several reads.
  writeFile(dir.filePath("big"), QByteArray(20000, 'a'));
  struct Case
  {
    QString path;
    QCryptographicHash::Algorithm algorithm;
    QString expected;
  };
  const std::vector<Case> cases = {
    {dir.filePath("abc"), QCryptographicHash::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {dir.filePath("abc"), QCryptographicHash::Md5, "900150983cd24fb0d6963f7d28e17f72"},
    {dir.filePath("abc"), QCryptographicHash::Sha256,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {dir.filePath("big"), QCryptographicHash::Sha1,
     QString::fromLatin1(QCryptographicHash::hash(QByteArray(20000, 'a'), QCryptographicHash::Sha1).toHex())},
    {dir.filePath("missing"), QCryptographicHash::Sha1, QString()},
    {dir.path(), QCryptographicHash::Sha1, QString()},  // a folder cannot be read as a file
  };
  for (const Case& c : cases)
    EXPECT_EQ(fileHash(c.path, c.algorithm), c.expected) << c.path.toStdString();
}

// A host under the direct domain encodes an address in its first label: three hyphens for IPv4,
// seven for IPv6. Labels between that one and the domain are ignored. Anything that does not
// parse, or whose suffix differs even in case, comes back unchanged.
TEST(Utils, DirectHostToAddress)
{
  const QString domain = "." + directHostDomain();
  struct Case
  {
    QString host;
    QString expected;
  };
  const std::vector<Case> cases = {
    {"192-168-1-2" + domain, "192.168.1.2"},
    {"192-168-1-2.abc" + domain, "192.168.1.2"},
    {"2001-db8-0-0-0-0-0-1" + domain, "2001:db8:0:0:0:0:0:1"},
    // Two or four hyphens encode no address: the host stays as it is.
    {"192-168-1" + domain, "192-168-1" + domain},
    {"1-2-3-4-5" + domain, "1-2-3-4-5" + domain},
    // The right number of hyphens but not an address: never a different host.
    {"evil-example-com-x" + domain, "evil-example-com-x" + domain},
    {"999-1-1-1" + domain, "999-1-1-1" + domain},
    {"a-b-c-d-e-f-g-zz" + domain, "a-b-c-d-e-f-g-zz" + domain},
    // Not a direct-connection host at all.
    {"192-168-1-2.example.com", "192-168-1-2.example.com"},
    {"192-168-1-2" + domain.toUpper(), "192-168-1-2" + domain.toUpper()},
    {directHostDomain(), directHostDomain()},
    {"media.example.org", "media.example.org"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(directHostToAddress(c.host), c.expected) << c.host.toStdString();
  // isDirectHost needs a decodable address label, not just the domain suffix.
  EXPECT_TRUE(isDirectHost("1-2-3-4" + domain));
  EXPECT_FALSE(isDirectHost("x" + directHostDomain()));
}

// Each match is replaced left to right, and the scan resumes after the inserted text.
TEST(Utils, ReplaceAllLeftToRightWithoutRescanning)
{
  struct Case
  {
    std::string text, search, replacement, expected;
  };
  const std::vector<Case> cases = {
    {"%1 and %1", "%1", "x", "x and x"},
    {"%1%1", "%1", "%1%1", "%1%1%1%1"},  // replaced text is not searched again
    {"aaa", "aa", "b", "ba"},            // no overlap
    {"none", "%2", "x", "none"},
    {"abc", "", "x", "abc"},  // an empty search text changes nothing
  };
  for (Case c : cases)
  {
    replaceAll(c.text, c.search, c.replacement);
    EXPECT_EQ(c.text, c.expected) << c.search;
  }
}

// windowStatesText lists flags in a fixed order whatever order they were combined in, leaves out
// WindowActive, and gives empty text when nothing else is set. rectText puts top (y) before left
// (x). visibilityText names 0 to 5 and calls anything else Unknown.
TEST(Utils, TextForms)
{
  EXPECT_EQ(windowStatesText(Qt::WindowNoState, ", "), "WindowNoState");
  EXPECT_EQ(windowStatesText(Qt::WindowMaximized | Qt::WindowFullScreen, ", "), "WindowMaximized, WindowFullScreen");
  EXPECT_EQ(windowStatesText(Qt::WindowFullScreen | Qt::WindowMinimized | Qt::WindowActive, "|"),
            "WindowMinimized|WindowFullScreen");
  EXPECT_EQ(windowStatesText(Qt::WindowActive, ", "), "");
  EXPECT_EQ(rectText(QRect(10, 20, 1920, 1080), ", "), "top: 20, left: 10, width: 1920, height: 1080");
  EXPECT_EQ(sizeText(QSize(-1, 5), "; "), "width: -1; height: 5");
  const QStringList names = {"Hidden", "AutomaticVisibility", "Windowed", "Minimized", "Maximized", "FullScreen"};
  for (int i = 0; i < names.size(); ++i)
    EXPECT_EQ(visibilityText(i), names[i]);
  EXPECT_EQ(visibilityText(7), "Unknown");
  EXPECT_EQ(visibilityText(-1), "Unknown");
  EXPECT_EQ(variantMapToJson({{"a", 1}, {"b", QStringList{"x"}}, {"c", QString::fromUtf8("\xc3\xa9")}}),
            QString::fromUtf8("{\"a\":1,\"b\":[\"x\"],\"c\":\"\xc3\xa9\"}"));
}

// copyFile replaces an existing destination and gives the copy owner read-write plus group and
// other read, even though the source is owner-read only. A failed copy still removes the old
// destination.
TEST(Utils, CopyFileReplacesTheDestinationWithReadablePermissions)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeFile(dir.filePath("src"), "new");
  writeFile(dir.filePath("dst"), "old content");
  QFile::setPermissions(dir.filePath("src"), QFile::ReadOwner);
  EXPECT_TRUE(copyFile(dir.filePath("src"), dir.filePath("dst")));
  EXPECT_EQ(readFile(dir.filePath("dst")), "new");
  // 0xf0ff drops the 0x0f00 user bits, which in QFileDevice reflect the current user rather than
  // the owner.
  EXPECT_EQ(QFile::permissions(dir.filePath("dst")) & 0xf0ff,  // owner, group, others
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

  EXPECT_FALSE(copyFile(dir.filePath("missing"), dir.filePath("dst")));
  EXPECT_FALSE(QFile::exists(dir.filePath("dst")));
}

// The two environment variables redirect the resource and user-data folders to the temporary ones.
// copyResourceFolder copies only files at the top level, so shaders/nested is not copied.
TEST(Utils, CopyResourcesIntoTheUserDataFolder)
{
  QTemporaryDir resources, data;
  ASSERT_TRUE(resources.isValid() && data.isValid());
  writeFile(resources.filePath("guide.md"), "guide");
  ASSERT_TRUE(QDir(resources.path()).mkpath("shaders/nested"));
  writeFile(resources.filePath("shaders/a.glsl"), "a");
  writeFile(resources.filePath("shaders/b.glsl"), "b");
  writeFile(resources.filePath("shaders/nested/c.glsl"), "c");
  qputenv("DORV_RESOURCE_PATH", resources.path().toUtf8());
  qputenv("DORV_USERDATA_DIR", data.path().toUtf8());

  EXPECT_TRUE(copyResourceFile("guide.md", "guide-copy.md"));
  EXPECT_EQ(readFile(data.filePath("guide-copy.md")), "guide");
  copyResourceFolder("shaders", "shaders");
  EXPECT_EQ(QDir(data.filePath("shaders")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"a.glsl", "b.glsl"}));
  EXPECT_EQ(readFile(data.filePath("shaders/b.glsl")), "b");

  // A resource that is not installed: the old copy goes, nothing takes its place.
  EXPECT_FALSE(copyResourceFile("not-installed.md", "guide-copy.md"));
  EXPECT_FALSE(QFile::exists(data.filePath("guide-copy.md")));
  // A missing source folder still leaves an empty destination folder.
  copyResourceFolder("no-such-folder", "empty");
  EXPECT_TRUE(QDir(data.filePath("empty")).exists());

  qunsetenv("DORV_RESOURCE_PATH");
  qunsetenv("DORV_USERDATA_DIR");
}

// createComponent returns a ready component with no parent. For a QML error or a missing file it
// throws RuntimeException, and the message names the file.
TEST(Utils, CreateComponentThrowsWithEveryErrorText)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeFile(dir.filePath("Good.qml"), "import QtQuick 2.0\nItem { property int answer: 42 }\n");
  writeFile(dir.filePath("Bad.qml"), "import QtQuick 2.0\nItem { nosuchproperty: 1 }\n");
  QQmlEngine engine;

  auto good = createComponent(&engine, QUrl::fromLocalFile(dir.filePath("Good.qml")).toString());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status(), QQmlComponent::Ready);
  EXPECT_EQ(good->parent(), nullptr);

  for (const QString& name : {QString("Bad.qml"), QString("Missing.qml")})
  {
    try
    {
      createComponent(&engine, QUrl::fromLocalFile(dir.filePath(name)).toString());
      ADD_FAILURE() << "no exception for " << name.toStdString();
    }
    catch (const RuntimeException& e)
    {
      EXPECT_THAT(e.message.toStdString(), HasSubstr(name.toStdString()));
      // The copy must carry the same message text.
      const RuntimeException copy(e);
      EXPECT_EQ(copy.message, e.message);
    }
  }
}

// readProperty turns a QJSValue property into a plain QVariantMap and returns other properties
// unchanged.
TEST(Utils, ReadPropertyUnwrapsScriptValues)
{
  QJSEngine engine;
  ScriptHolder holder(engine.toScriptValue(QVariantMap{{"a", 1}}));
  const QMetaObject* meta = holder.metaObject();
  const QVariant script = readProperty(&holder, meta->property(meta->indexOfProperty("script")));
  EXPECT_EQ(script.userType(), QMetaType::QVariantMap);
  EXPECT_EQ(script.toMap().value("a").toInt(), 1);
  EXPECT_EQ(readProperty(&holder, meta->property(meta->indexOfProperty("plain"))), QVariant(7));
}

// A request for a missing local file finishes with an error. Each call then writes one stderr
// line: with a status it gives the error number, error text and status, with -1 an invalid-status
// line, and with 204 a success line.
TEST(Utils, LogReplyFinishedNamesUrlAndErrorNumber)
{
  QNetworkAccessManager manager;
  const QUrl url = QUrl::fromLocalFile("/nonexistent/dorv-test-file");
  std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
  // A local-file reply may already be finished when get() returns, so the test waits only when it
  // is not.
  if (!reply->isFinished())
  {
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(10000));
  }
  ASSERT_NE(reply->error(), QNetworkReply::NoError);
  const std::string urlText = url.toString().toStdString();

  ::testing::internal::CaptureStderr();
  logReplyFinished("Tag", reply.get(), 404);
  logReplyFinished("Tag", reply.get(), -1);
  logReplyFinished("Tag", reply.get(), 204);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(output,
              HasSubstr("[Tag] Request to " + urlText + " completed with error " + std::to_string(int(reply->error())) +
                        " ('" + reply->errorString().toStdString() + "') and status 404."));
  EXPECT_THAT(output, HasSubstr("[Tag] Request to " + urlText + " completed with invalid status code."));
  EXPECT_THAT(output, HasSubstr("[Tag] Request to " + urlText + " completed successfully (status=204)."));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("format error")));
}

#include "utils_test.moc"
