#include "settings_fixture.h"

#include <QProcess>

using namespace ::testing;

namespace
{
QString helperPath()
{
  return qEnvironmentVariable("DORV_TEST_BINARY_DIR") + QStringLiteral("/tests/settings_helper");
}

std::string typed(const QVariant& value)
{
  if (!value.isValid())
    return "invalid";
  return QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString()).toStdString();
}
}  // namespace

// Values written by one process, which ends at once after releasing its store, and read by the
// next: after a restart every value is read back from the text the file keeps.
TEST_F(SettingsFileTest, ValuesSurviveARestartInAnotherProcess)
{
  struct Row
  {
    const char* written;   // key=type:value as the helper takes it
    const char* key;       // read back under this key
    std::string expected;  // after the restart
  };
  const std::vector<Row> rows = {
    {"web/text=text:hello", "web/text", "QString(hello)"},
    {"ui/keepOnTop=int:2", "ui/keepOnTop", "int(2)"},
    {"web/flag=bool:true", "web/flag", "bool(true)"},
    {"web/off=bool:false", "web/off", "bool(false)"},
    {"web/big=long:1700000000000", "web/big", "QString(1700000000000)"},
    {"web/ratio=double:0.8", "web/ratio", "QString(0.8)"},
    {"web//odd/=text:x", "web/odd", "QString(x)"},
    {"web/spaced key=text:a, b", "web/spaced key", "QString(a, b)"},
    {"web/\xc3\xbc=text:\xc3\xb6", "web/\xc3\xbc", "QString(\xc3\xb6)"},
    {"web/gone=text:x", "web/gone", "invalid"},
  };
  QStringList arguments{"write", iniPath()};
  for (const Row& row : rows)
    arguments << QString::fromUtf8(row.written);
  arguments << "web/gone=null:";  // a null text removes

  QProcess writer;
  writer.start(helperPath(), arguments);
  ASSERT_TRUE(writer.waitForFinished(60000)) << writer.errorString().toStdString();
  ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();

  auto settings = open();
  for (const Row& row : rows)
    EXPECT_EQ(typed(settings->get(QString::fromUtf8(row.key))), row.expected) << row.written;
}
