/*
 * Checks RuntimeLibrary against the system zlib: a library opens by name and a function resolves
 * into a typed pointer, while a failed open or resolve leaves a non-empty error, naming the
 * missing symbol.
 */
#include "core/RuntimeLibrary.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

DORV_GUARD_ERROR_LINES();

namespace
{
using VersionFunction = const char* (*)();
}

TEST(RuntimeLibrary, OpensALibraryAndTakesItsFunctions)
{
  RuntimeLibrary zlib(QStringLiteral("z"), 1);
  QString error;
  ASSERT_TRUE(zlib.open(&error)) << error.toStdString();

  VersionFunction version = nullptr;
  ASSERT_TRUE(zlib.resolve("zlibVersion", version, &error)) << error.toStdString();
  EXPECT_STRNE(version(), "");
}

TEST(RuntimeLibrary, SaysWhatIsMissing)
{
  QString error;
  RuntimeLibrary absent(QStringLiteral("dorv-no-such-library"), 1);
  EXPECT_FALSE(absent.open(&error));
  EXPECT_FALSE(error.isEmpty());

  RuntimeLibrary zlib(QStringLiteral("z"), 1);
  ASSERT_TRUE(zlib.open(&error));
  // Starts non-null so that the nullptr check below proves a failed resolve clears the pointer.
  VersionFunction missing = reinterpret_cast<VersionFunction>(&qVersion);
  EXPECT_FALSE(zlib.resolve("dorv_no_such_function", missing, &error));
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(error.contains(QLatin1String("dorv_no_such_function"))) << error.toStdString();
}
