/*
 * Quick check: a token after its marker is masked byte for byte, and mixed arguments format.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

TEST(LogSmoke, MasksATokenAfterTheMarker)
{
  std::string line = "GET /x?X-Dorv-Token=abc";
  maskAfterMarker(line, "X-Dorv-Token=", 20);
  EXPECT_EQ(line, "GET /x?X-Dorv-Token=xxx");
  logInfo("[Test] %s %d %s", QString("q"), 3, QStringList{"a", "b"});
}
