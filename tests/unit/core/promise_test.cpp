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
  // Both promises carried the error and nobody awaited it: one report for each.
  EXPECT_EQ(log.count("Promise destroyed without handling exception: disk gone"), 2);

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
  EXPECT_EQ(errorText(next), "Promise fell out of scope without resolving or rejecting");
  // The dropped promise itself reports the error it was left with.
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
