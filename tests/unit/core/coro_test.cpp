// Coroutines over promises: where they resume, delays, and the log context across suspensions.
#include "core/CoroPromise.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using Stack = std::vector<std::string>;

namespace
{
// What a coroutine saw at one point of its run.
struct Step
{
  // Thread the coroutine ran on at that point.
  std::thread::id thread;
  // Log context stack seen at that point, outermost entry first.
  Stack context;
};

Step here()
{
  return {std::this_thread::get_id(), BaseLog::GetContextStack()};
}

// Records a step before and after its single await. The context it pushes should appear in both
// steps, on top of whatever stack the caller had when it started the coroutine.
std::shared_ptr<Promise<int>> addOne(std::shared_ptr<Promise<int>> input, std::vector<Step>* steps)
{
  ScopedLogContext context("DisplayComponent");
  steps->push_back(here());
  const int value = co_await input;
  steps->push_back(here());
  co_return value + 1;
}

// Same pattern as addOne, but suspends on a timed delay instead of a promise.
std::shared_ptr<Promise<void>> sleepFor(std::chrono::milliseconds delay, std::vector<Step>* steps)
{
  ScopedLogContext context("DisplayComponent");
  steps->push_back(here());
  co_await delay;
  steps->push_back(here());
}

// Awaits the promise in a throw-away coroutine and returns the exception text of a rejection. It
// returns "(pending)" if the promise is not settled, because the awaiting coroutine suspends and
// the function returns before it resumes.
template <typename T>
std::string errorText(const std::shared_ptr<Promise<T>>& promise)
{
  std::string error = "(pending)";
  [](std::shared_ptr<Promise<T>> p, std::string* out) -> std::shared_ptr<Promise<void>> {
    try
    {
      co_await p;
      *out = "(resolved)";
    }
    catch (const std::exception& e)
    {
      *out = e.what();
    }
  }(promise, &error);
  return error;
}

template <typename T>
T valueOf(const std::shared_ptr<Promise<T>>& promise)
{
  // Starts at T{} and is meant for promises already settled, whose `then` callback writes the
  // value before the return.
  T value{};
  promise->then([&](const T& v) { value = v; });
  return value;
}
}  // namespace

// The input is settled already, so the coroutine runs straight through without suspending, and its
// result is ready when the call returns.
TEST(Coroutine, AwaitingASettledPromiseContinuesAtOnceWithTheSameContext)
{
  ScopedLogContext caller("Caller");
  auto input = Promise<int>::Create();
  input->resolve(41);
  std::vector<Step> steps;
  auto result = addOne(input, &steps);

  ASSERT_TRUE(result->isSettled());
  EXPECT_EQ(valueOf(result), 42);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].thread, std::this_thread::get_id());
  EXPECT_EQ(steps[1].context, (Stack{"Caller", "DisplayComponent"}));
  // On return, the coroutine's context entry has been popped from the caller's stack.
  EXPECT_EQ(BaseLog::GetContextStack(), (Stack{"Caller"}));
}

// A throw that happens before any co_await surfaces as an already rejected promise, not as an
// exception from the call.
TEST(Coroutine, ThrowingBeforeTheFirstSuspensionRejectsBeforeTheCallReturns)
{
  auto failing = [](int code) -> std::shared_ptr<Promise<bool>> {
    if (code != 0)
      throw std::runtime_error("bad code " + std::to_string(code));
    co_return true;
  };
  auto rejected = failing(3);
  ASSERT_TRUE(rejected->isSettled());
  EXPECT_EQ(errorText(rejected), "bad code 3");
  EXPECT_TRUE(valueOf(failing(0)));
}

// `resolve` on the worker runs the rest of the coroutine on the worker thread, inside that call.
TEST(Coroutine, ResumesOnTheStdThreadThatSettlesWithItsOwnContext)
{
  ScopedLogContext caller("Caller");
  auto input = Promise<int>::Create();
  std::vector<Step> steps;
  auto result = addOne(input, &steps);

  // Suspended: the caller's stack is back without the coroutine's entry.
  EXPECT_FALSE(result->isSettled());
  EXPECT_EQ(BaseLog::GetContextStack(), (Stack{"Caller"}));

  Stack workerAfter;
  std::thread::id workerId;
  std::thread worker([&] {
    ScopedLogContext own("Worker");
    workerId = std::this_thread::get_id();
    input->resolve(1);
    workerAfter = BaseLog::GetContextStack();
  });
  worker.join();

  ASSERT_TRUE(result->isSettled());
  EXPECT_EQ(valueOf(result), 2);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].thread, workerId);
  // The resumed body sees the stack it had when it suspended, "Caller" plus its own entry, and not
  // the worker's "Worker".
  EXPECT_EQ(steps[1].context, (Stack{"Caller", "DisplayComponent"}));
  // The worker's own stack comes back unchanged after the coroutine ran on it.
  EXPECT_EQ(workerAfter, (Stack{"Worker"}));
}

// With no caller context here, the coroutine's stack holds only its own entry.
TEST(Coroutine, ResumesOnAQThreadAndWaitsOnItsEventLoop)
{
  QThread thread;
  QObject worker;
  worker.moveToThread(&thread);
  thread.start();

  auto input = Promise<int>::Create();
  std::vector<Step> steps;
  std::promise<std::thread::id> finished;
  auto job = [](std::shared_ptr<Promise<int>> in, std::vector<Step>* log,
                std::promise<std::thread::id>* done) -> std::shared_ptr<Promise<void>> {
    ScopedLogContext context("Widevine");
    co_await in;
    log->push_back(here());
    // Even a zero delay suspends, and the timer is fired by the QThread's event loop, so both
    // steps share that thread.
    co_await 0ms;  // on the QThread, whose event loop fires the timer
    log->push_back(here());
    done->set_value(std::this_thread::get_id());
  };
  auto result = job(input, &steps, &finished);

  std::thread::id threadId;
  QMetaObject::invokeMethod(
    &worker,
    [&] {
      threadId = std::this_thread::get_id();
      input->resolve(7);
    },
    Qt::QueuedConnection);
  auto done = finished.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), threadId);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].thread, threadId);
  EXPECT_EQ(steps[1].thread, threadId);
  EXPECT_EQ(steps[1].context, (Stack{"Widevine"}));
  // `finished` is set inside the coroutine body, which still has to run to completion before the
  // result settles, so the test waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return result->isSettled(); }, 5000));
  thread.quit();
  thread.wait();
}

TEST(Coroutine, DelaysOfZeroAndTwoSecondsKeepTheContextOfTheCoroutine)
{
  ScopedLogContext caller("Caller");
  for (auto delay : {0ms, 2000ms})
  {
    std::vector<Step> steps;
    QElapsedTimer clock;
    clock.start();
    // Even 0 ms suspends: the result is unsettled when the call returns, and the timer fires from
    // this thread's event loop during `qWaitFor`.
    auto done = sleepFor(delay, &steps);
    // Never ready at once, also for 0 ms; the caller's stack is back meanwhile.
    EXPECT_FALSE(done->isSettled());
    EXPECT_EQ(BaseLog::GetContextStack(), (Stack{"Caller"}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return done->isSettled(); }, 10000)) << delay.count();
    // A coarse timer may fire up to 5% early.
    EXPECT_GE(clock.elapsed(), delay.count() * 95 / 100);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].thread, std::this_thread::get_id());
    EXPECT_EQ(steps[1].context, (Stack{"Caller", "DisplayComponent"}));
    EXPECT_EQ(BaseLog::GetContextStack(), (Stack{"Caller"}));
  }
}

// The expected order traces the chain. The caller logs while both coroutines are suspended.
// `resolve` then runs inner synchronously inside the settler's scope, with the chain's own stack
// rather than "Settler". Inner's 1 ms delay returns control, so the settler logs next. Once the
// timer fires, inner finishes with 3, and outer resumes with only its own entry and returns 6.
TEST(Coroutine, ContextIsRestoredAfterEverySuspensionOfANestedChain)
{
  TestLog log;
  auto gate = Promise<void>::Create();
  auto inner = [](std::shared_ptr<Promise<void>> wait) -> std::shared_ptr<Promise<int>> {
    ScopedLogContext context("CodecManager");
    co_await wait;
    logInfo("inner resumed");
    co_await 1ms;
    logInfo("inner after delay");
    co_return 3;
  };
  auto outer = [&inner](std::shared_ptr<Promise<void>> wait) -> std::shared_ptr<Promise<int>> {
    ScopedLogContext context("MPVEngine");
    const int n = co_await inner(wait);
    logInfo("outer got %d", n);
    co_return n * 2;
  };
  auto result = outer(gate);
  logInfo("caller while waiting");
  {
    ScopedLogContext settler("Settler");
    gate->resolve();
    logInfo("settler after resolve");
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->isSettled(); }, 5000));
  EXPECT_EQ(valueOf(result), 6);
  // No context is pushed by this test itself, so the stack must be empty once the whole chain is
  // done.
  EXPECT_TRUE(BaseLog::GetContextStack().empty());

  std::vector<std::string> texts;
  for (const auto& line : log.linesAfterBanner())
    texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                     "caller while waiting",
                     "[MPVEngine] [CodecManager] inner resumed",
                     "[Settler] settler after resolve",
                     "[MPVEngine] [CodecManager] inner after delay",
                     "[MPVEngine] outer got 3",
                   }));
}

TEST(Coroutine, ADelayOnAThreadWithoutAnEventLoopFailsLoudly)
{
  TestLog log;
  std::vector<Step> steps;
  std::shared_ptr<Promise<void>> done;
  Stack threadAfter;
  std::thread plain([&] {
    ScopedLogContext own("Plain");
    // A plain std::thread has no Qt event loop, so the delay rejects at once instead of
    // suspending.
    done = sleepFor(10ms, &steps);
    threadAfter = BaseLog::GetContextStack();
  });
  plain.join();

  ASSERT_TRUE(done->isSettled());
  EXPECT_EQ(errorText(done), "Delay awaited on a thread without a running Qt event loop");
  // Only the step before the delay was recorded.
  EXPECT_EQ(steps.size(), 1u);  // the body did not go on past the delay
  EXPECT_EQ(threadAfter, (Stack{"Plain"}));
  // The log line also names the awaited duration, here 10 ms, and appears exactly once.
  EXPECT_EQ(log.count("Delay of 10 ms awaited on a thread without a running Qt event loop"), 1);

  // A QThread that never enters its event loop cannot fire the timer either.
  std::shared_ptr<Promise<void>> onBusyThread;
  // `QThread::create` runs only the function and never calls exec, so no event loop runs to fire
  // the timer.
  std::unique_ptr<QThread> busy(QThread::create([&] { onBusyThread = sleepFor(10ms, &steps); }));
  busy->start();
  busy->wait();
  ASSERT_TRUE(onBusyThread->isSettled());
  EXPECT_EQ(errorText(onBusyThread), "Delay awaited on a thread without a running Qt event loop");
}
