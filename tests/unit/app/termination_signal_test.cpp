// The signals that ask the program to end: each reaches the event loop through the pipe, once;
// after a delivery they stay ignored for the shut-down, else the dispositions the program started
// with come back.

#include "app/TerminationSignal.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <vector>

namespace
{
// Runs the loop until the first delivery, or for the given time when none comes; answers every
// signal received meanwhile.
std::vector<int> deliveries(TerminationSignal& termination, int waitMs)
{
  std::vector<int> received;
  QEventLoop loop;
  const QMetaObject::Connection connection =
    QObject::connect(&termination, &TerminationSignal::received, &loop, [&](int signalNumber) {
      received.push_back(signalNumber);
      loop.quit();
    });
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return received;
}

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

sighandler_t currentHandler(int signalNumber)
{
  struct sigaction current = {};
  EXPECT_EQ(::sigaction(signalNumber, nullptr, &current), 0);
  return current.sa_handler;
}

// Each test starts and ends with the default dispositions: a delivery leaves the signals ignored.
class TerminationSignalTest : public ::testing::Test
{
protected:
  void SetUp() override { defaults(); }
  void TearDown() override { defaults(); }

  static void defaults()
  {
    for (const int signalNumber : kEndingSignals)
      std::signal(signalNumber, SIG_DFL);
  }
};
}  // namespace

TEST_F(TerminationSignalTest, EachEndingSignalReachesTheLoopAndThenStaysIgnored)
{
  for (const int signalNumber : kEndingSignals)
  {
    SCOPED_TRACE(signalNumber);
    {
      TerminationSignal termination;
      ASSERT_TRUE(termination.isInstalled());
      ASSERT_EQ(std::raise(signalNumber), 0);
      EXPECT_EQ(deliveries(termination, 5000), std::vector<int>{signalNumber});
    }
    // The shut-down goes on after the loop: a late signal of the session's stop is not to end it.
    for (const int other : kEndingSignals)
      EXPECT_EQ(currentHandler(other), SIG_IGN);
    defaults();  // for the next row
  }
  EXPECT_EQ(TerminationSignal::signalName(SIGHUP), "SIGHUP");
}

TEST_F(TerminationSignalTest, WithoutADeliveryTheDefaultComesBack)
{
  {
    TerminationSignal termination;
    ASSERT_TRUE(termination.isInstalled());
    EXPECT_NE(currentHandler(SIGTERM), SIG_DFL);
  }
  for (const int signalNumber : kEndingSignals)
    EXPECT_EQ(currentHandler(signalNumber), SIG_DFL);
}

// A session's stop sends SIGTERM and at once SIGHUP: the end starts once, for the first; a signal
// after the delivery finds the end under way.
TEST_F(TerminationSignalTest, SignalsBackToBackEndTheLoopOnce)
{
  TerminationSignal termination;
  ASSERT_TRUE(termination.isInstalled());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_EQ(deliveries(termination, 5000), std::vector<int>{SIGTERM});
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(deliveries(termination, 300), std::vector<int>{});
}

// Started under nohup, a closed terminal must not end the program.
TEST_F(TerminationSignalTest, ASignalIgnoredAtTheStartStaysIgnored)
{
  ASSERT_NE(std::signal(SIGHUP, SIG_IGN), SIG_ERR);
  {
    TerminationSignal termination;
    ASSERT_TRUE(termination.isInstalled());
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(deliveries(termination, 300), std::vector<int>{});
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(deliveries(termination, 5000), std::vector<int>{SIGTERM});
  }
  EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
}
