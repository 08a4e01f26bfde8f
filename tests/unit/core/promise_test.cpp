// Promise<T>: settling once, continuations, lost promises and unobserved errors.
#include "core/CoroPromise.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The only public way to read an error is to await it.
template <typename T>
std::shared_ptr<Promise<void>> errorOf(std::shared_ptr<Promise<T>> promise, std::string* error)
{
  try
  {
    co_await promise;
    *error = "(resolved)";
  }
  catch (const std::exception& e)
  {
    *error = e.what();
  }
}

template <typename T>
std::string errorText(const std::shared_ptr<Promise<T>>& promise)
{
  std::string error = "(pending)";
  errorOf(promise, &error);
  return error;
}

std::exception_ptr failure(const char* what)
{
  return std::make_exception_ptr(std::runtime_error(what));
}
}  // namespace

TEST(Promise, ContinuationsRunInOrderOnSettleAndAtOnceWhenSettled)
{
  auto promise = Promise<int>::Create();
  std::vector<std::string> calls;
  auto first = promise->then([&](int v) { calls.push_back("first " + std::to_string(v)); });
  auto second = promise->then([&](int v) { calls.push_back("second " + std::to_string(v)); });
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(first->isSettled());

  promise->resolve(5);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 5", "second 5"}));
  EXPECT_TRUE(first->isSettled());
  EXPECT_EQ(errorText(second), "(resolved)");

  // On a settled promise the callable runs at once and the next promise is already resolved.
  auto late = promise->then([&](int v) { calls.push_back("late " + std::to_string(v)); });
  EXPECT_EQ(calls.back(), "late 5");
  EXPECT_TRUE(late->isSettled());

  auto done = resolvedPromise();
  EXPECT_TRUE(done->isSettled());
  bool ran = false;
  done->then([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Promise, RejectionSkipsTheCallableAndEachUnobservedErrorIsLoggedOnce)
{
  TestLog log;
  {
    auto promise = Promise<bool>::Create();
    bool ran = false;
    auto next = promise->then([&](bool) { ran = true; });
    promise->reject(failure("disk gone"));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(next->isSettled());
  }
  // The first promise handed its error on; the chain reports it once.
  EXPECT_EQ(log.count("Promise destroyed without handling exception: disk gone"), 1);

  {
    auto promise = Promise<void>::Create();
    promise->reject(failure("awaited"));
    EXPECT_EQ(errorText(promise), "awaited");
  }
  EXPECT_EQ(log.count("awaited"), 0);

  {
    auto promise = Promise<void>::Create();
    promise->reject(std::make_exception_ptr(42));
  }
  EXPECT_EQ(log.count("Promise destroyed without handling unknown exception"), 1);
}

TEST(Promise, SettlingTwiceThrowsAndKeepsTheFirstResult)
{
  auto promise = Promise<std::string>::Create();
  promise->resolve("first");
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    try
    {
      if (attempt == 0)
        promise->resolve("second");
      else
        promise->reject(failure("late error"));
      ADD_FAILURE() << "no exception on attempt " << attempt;
    }
    catch (const Promise<std::string>::ResolvedTwiceException& e)
    {
      EXPECT_STREQ(e.what(), "Promise was resolved or rejected more than once");
    }
  }
  std::string value;
  promise->then([&](const std::string& v) { value = v; });
  EXPECT_EQ(value, "first");
}

TEST(Promise, DroppedWhilePendingRejectsItsChainWithLostException)
{
  TestLog log;
  std::shared_ptr<Promise<void>> next;
  {
    auto promise = Promise<int>::Create();
    next = promise->then([](int) {});
  }
  ASSERT_TRUE(next->isSettled());
  // The dropped promise handed its error on to the chain, which was not awaited yet.
  EXPECT_EQ(log.count("Promise destroyed without handling exception: Promise fell out of scope"), 0);
  next.reset();
  EXPECT_EQ(log.count("Promise destroyed without handling exception: Promise fell out of scope"), 1);
}

TEST(Promise, AThrowingContinuationDoesNotStopTheOnesAfterIt)
{
  TestLog log;
  auto promise = Promise<void>::Create();
  auto failing = promise->then([] { throw std::runtime_error("callback broke"); });
  bool laterRan = false;
  promise->then([&] { laterRan = true; });
  std::string waiter = "(pending)";
  errorOf(promise, &waiter);  // a coroutine waiting behind the failing callable

  promise->resolve();
  EXPECT_TRUE(laterRan);
  EXPECT_EQ(waiter, "(resolved)");
  EXPECT_EQ(errorText(failing), "callback broke");
}

TEST(Promise, RejectWithoutAnExceptionStillSettles)
{
  auto promise = Promise<void>::Create();
  promise->reject(nullptr);
  EXPECT_EQ(errorText(promise), "Promise rejected without an exception");
}

// A chain far longer than any stack could nest settles in a loop, in order, on the settling thread;
// a rejection that travels the whole chain is reported once, by the last link.
TEST(Promise, LongChainsSettleWithoutRecursionAndReportARejectionOnce)
{
  constexpr int kLinks = 50000;
  TestLog log;
  for (const bool reject : {false, true})
  {
    SCOPED_TRACE(reject ? "rejected" : "resolved");
    auto first = Promise<int>::Create();
    int ran = 0;
    int order = 0;
    std::shared_ptr<Promise<void>> last = first->then([&](int) {
      order = order == 0 ? 1 : -1;
      ++ran;
    });
    for (int i = 1; i < kLinks; ++i)
      last = last->then([&, i] {
        order = order == i ? i + 1 : -1;
        ++ran;
      });
    if (reject)
      first->reject(failure("chain broke"));
    else
      first->resolve(1);
    ASSERT_TRUE(last->isSettled());
    EXPECT_EQ(ran, reject ? 0 : kLinks);
    EXPECT_EQ(order, reject ? 0 : kLinks);
    first.reset();
    last.reset();
  }
  EXPECT_EQ(log.count("Promise destroyed without handling exception: chain broke"), 1);

  // Dropping the unsettled head of a long chain walks it in a loop too.
  auto head = Promise<void>::Create();
  std::shared_ptr<Promise<void>> tail = head->then([] {});
  for (int i = 1; i < kLinks; ++i)
    tail = tail->then([] {});
  head.reset();
  EXPECT_EQ(errorText(tail), "Promise fell out of scope without resolving or rejecting");
}

// A continuation that settles another promise sees that promise's continuations run after it
// returns, still on the same thread and before the outer settle returns.
TEST(Promise, APromiseSettledInsideAContinuationRunsItsContinuationsAfterIt)
{
  auto outer = Promise<void>::Create();
  auto inner = Promise<void>::Create();
  std::vector<std::string> calls;
  inner->then([&] { calls.push_back("inner"); });
  outer->then([&] {
    inner->resolve();
    calls.push_back("outer");
  });
  outer->resolve();
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
}
