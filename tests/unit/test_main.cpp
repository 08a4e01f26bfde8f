#include <gmock/gmock.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // A run in which every test that ran was skipped (and none failed) passed nothing: it ends with
  // the code ctest registers as a skip, so that it is not counted as passed.
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
    return DORV_TEST_SKIP_CODE;
  return result;
}
