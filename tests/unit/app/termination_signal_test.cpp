// The signals that ask the program to end: each reaches the event loop through the pipe, once;
// once an instance goes (the end of the event loop, whichever way it ended) the signals stay
// ignored for the shut-down, and the pipe stays open for a handler still running elsewhere.

#include "app/TerminationSignal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <csignal>
#include <thread>
#include <vector>

namespace
{
// What the loop hears of the signals raised so far. raise() runs the handler before it returns, so
// their bytes already wait in the pipe and the loop's next turn reads them; expectOne only bounds
// the wait for that turn (a hang check), and nothing heard is a turn that read and emitted nothing.
std::vector<int> heard(TerminationSignal& termination, bool expectOne)
{
  std::vector<int> received;
  const QMetaObject::Connection connection = QObject::connect(
    &termination, &TerminationSignal::received, [&](int signalNumber) { received.push_back(signalNumber); });
  QCoreApplication::processEvents();
  if (expectOne)
    (void)QTest::qWaitFor([&] { return !received.empty(); }, 30000);
  QCoreApplication::processEvents();
  QObject::disconnect(connection);
  return received;
}

// The process's open descriptors.
QStringList openDescriptors()
{
  return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System, QDir::Name);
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
      EXPECT_EQ(heard(termination, true), std::vector<int>{signalNumber});
    }
    // The shut-down goes on after the loop: a late signal of the session's stop is not to end it.
    for (const int other : kEndingSignals)
      EXPECT_EQ(currentHandler(other), SIG_IGN);
    defaults();  // for the next row
  }
  EXPECT_EQ(TerminationSignal::signalName(SIGHUP), "SIGHUP");
}

// The page's exit or a closed window ends the loop without a signal: the shut-down that follows
// (the last settings write, the single-instance lock's release) is not to be cut short either.
TEST_F(TerminationSignalTest, EndingWithoutADeliveryLeavesTheSignalsIgnored)
{
  {
    TerminationSignal termination;
    ASSERT_TRUE(termination.isInstalled());
    EXPECT_NE(currentHandler(SIGTERM), SIG_DFL);
  }
  for (const int signalNumber : kEndingSignals)
    EXPECT_EQ(currentHandler(signalNumber), SIG_IGN);
  // With the default action back, these would end the test's process.
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
}

// A handler that runs on another thread while an instance goes still writes: into the pipe, which
// stays open (a closed end's number may by then be another file's); the next instance hears only
// the signals of its own life.
TEST_F(TerminationSignalTest, ThePipeOutlivesAnInstanceAndTheNextHearsOnlyItsOwnSignals)
{
  sighandler_t handler = nullptr;
  QStringList duringFirst;
  {
    TerminationSignal first;
    ASSERT_TRUE(first.isInstalled());
    handler = currentHandler(SIGTERM);
    duringFirst = openDescriptors();
  }
  EXPECT_EQ(openDescriptors(), duringFirst) << "the pipe was closed with the instance";
  std::thread late([handler] { handler(SIGQUIT); });
  late.join();

  defaults();
  TerminationSignal next;
  ASSERT_TRUE(next.isInstalled());
  EXPECT_EQ(openDescriptors(), duringFirst) << "a pipe per instance";
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(heard(next, true), std::vector<int>{SIGINT});
}

// A session's stop sends SIGTERM and at once SIGHUP: the end starts once, for the first; a signal
// after the delivery finds the end under way.
TEST_F(TerminationSignalTest, SignalsBackToBackEndTheLoopOnce)
{
  TerminationSignal termination;
  ASSERT_TRUE(termination.isInstalled());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_EQ(heard(termination, true), std::vector<int>{SIGTERM});
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(heard(termination, false), std::vector<int>{});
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
    EXPECT_EQ(heard(termination, false), std::vector<int>{});
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(heard(termination, true), std::vector<int>{SIGTERM});
  }
  EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
}
