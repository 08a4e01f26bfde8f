#include "settings_fixture.h"

#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>

using namespace ::testing;

namespace
{
// A value with its type name, so a test can tell the text "1" from the int 1.
QString typed(const QVariant& value)
{
  if (!value.isValid())
    return QStringLiteral("invalid");
  if (value.isNull())
    return QStringLiteral("%1(null)").arg(QString::fromLatin1(value.typeName()));
  return QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString());
}
}  // namespace

TEST_F(SettingsFileTest, NewFileGetsOnlyTheVersion)
{
  LogTail log;
  {
    auto settings = open();
    EXPECT_EQ(typed(settings->get("version")), "int(1)");
  }
  EXPECT_EQ(fileValues(), (QMap<QString, QVariant>{{"version", "1"}}));
  EXPECT_THAT(log.text().toStdString(), HasSubstr("[Settings] Restoring defaults."));
  EXPECT_EQ(QDir(QFileInfo(iniPath()).path()).entryList(QDir::Files), QStringList{"dorv.ini"});
}
