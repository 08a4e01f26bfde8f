#pragma once
// Promise<T>: a shared, thread-safe, settle-once result with continuations. Made only by
// Create() and always held by std::shared_ptr. Functions that return one are usually written as
// coroutines: include core/CoroPromise.h for that.
//
// Threads: any thread may create, settle, chain or await a promise. m_mutex guards every field
// but m_errorObserved (atomic) and is held only for a few field operations, never while a
// continuation runs. Continuations run on the thread that settles the promise, after the lock is
// released, in the order they were added; one added to a settled promise runs at once on the
// adding thread. A promise settled by a continuation has its own continuations run after the
// running ones, by the same thread, so settling never recurses down a chain. A settled promise
// never changes, so its value is read without the lock once its settled state was seen under it.
//
// An error handed to a continuation (then passes it on to the next promise) counts as observed
// here; the last promise of a chain reports it once when it goes unobserved.

#include "core/Log.h"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

template <typename U, typename Coro>
class PromiseAwaiter;

namespace promise_detail
{
// What a Promise<void> stores in place of a value.
struct Nothing
{
};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Nothing, T>;

using Continuation = std::function<void()>;

// The continuations of a promise settled while its thread already runs continuations, with a
// reference that keeps that promise alive until they have run.
struct Deferred
{
  std::shared_ptr<const void> keepAlive;
  std::vector<Continuation> continuations;
};

// Per thread: whether continuations are running, and those that wait for their turn. A chain of
// any length then settles in one loop instead of one nested call per link.
struct Drain
{
  bool running = false;
  std::deque<Deferred> waiting;
};

inline Drain& threadDrain()
{
  thread_local Drain drain;
  return drain;
}
}  // namespace promise_detail

template <typename T>
class Promise : public std::enable_shared_from_this<Promise<T>>
{
  using Value = promise_detail::Stored<T>;

public:
  class LostException : public std::logic_error
  {
  public:
    LostException() : std::logic_error("Promise fell out of scope without resolving or rejecting") {}
  };

  class ResolvedTwiceException : public std::logic_error
  {
  public:
    ResolvedTwiceException() : std::logic_error("Promise was resolved or rejected more than once") {}
  };

  static std::shared_ptr<Promise> Create() { return std::shared_ptr<Promise>(new Promise); }

  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // A promise that goes while pending rejects itself with LostException first; an error that
  // nobody awaited is logged.
  ~Promise()
  {
    std::vector<Continuation> continuations;
    {
      std::lock_guard lock(m_mutex);
      if (!settledLocked())
      {
        m_error = std::make_exception_ptr(LostException());
        continuations.swap(m_continuations);
      }
    }
    // This promise is going: its continuations run now, and those they settle after them.
    runContinuations(continuations, nullptr);
    if (m_error && !m_errorObserved.load())
      logUnhandled(m_error);
  }

  // Settle the promise; a second settle throws ResolvedTwiceException and keeps the first result.
  void resolve() requires std::is_void_v<T> { settle(Value{}, nullptr); }
  void resolve(Value value) requires(!std::is_void_v<T>) { settle(std::move(value), nullptr); }
  void reject(std::exception_ptr error)
  {
    if (!error)
      error = std::make_exception_ptr(std::invalid_argument("Promise rejected without an exception"));
    settle(std::nullopt, error);
  }

  // Runs onValue with the value (nothing for void) once resolved. The returned promise resolves
  // after onValue has run, or is rejected with this promise's error (onValue then does not run)
  // or with what onValue threw.
  template <typename F>
  std::shared_ptr<Promise<void>> then(F onValue)
  {
    return doThen<void>(std::move(onValue), [](std::exception_ptr error) { std::rethrow_exception(error); });
  }

  bool isSettled() const
  {
    std::lock_guard lock(m_mutex);
    return settledLocked();
  }

protected:
  // The general form behind then: onError gets this promise's error and returns (or throws) what
  // the next promise is settled with.
  template <typename R, typename OnValue, typename OnError>
  std::shared_ptr<Promise<R>> doThen(OnValue onValue, OnError onError)
  {
    auto next = Promise<R>::Create();
    auto run = [this, next, onValue = std::move(onValue), onError = std::move(onError)]() mutable {
      settleNext<R>(*next, onValue, onError);
    };
    {
      std::unique_lock lock(m_mutex);
      if (!settledLocked())
      {
        // The continuation runs while this promise is alive: from settle or from the destructor.
        m_continuations.emplace_back(std::move(run));
        return next;
      }
    }
    run();
    return next;
  }

private:
  using Continuation = promise_detail::Continuation;

  template <typename, typename>
  friend class PromiseAwaiter;
  template <typename>
  friend class Promise;

  Promise() = default;

  bool settledLocked() const { return m_value.has_value() || m_error; }

  void settle(std::optional<Value> value, std::exception_ptr error)
  {
    // A continuation may resume a coroutine that drops the last other reference to this promise,
    // and the continuations after it still read it.
    const std::shared_ptr<Promise> keepAlive = this->weak_from_this().lock();
    std::vector<Continuation> continuations;
    {
      std::lock_guard lock(m_mutex);
      if (settledLocked())
        throw ResolvedTwiceException();
      if (error)
        m_error = error;
      else
        m_value = std::move(value);
      continuations.swap(m_continuations);
    }
    runContinuations(continuations, keepAlive);
  }

  // Runs the continuations on this thread, or, when this thread is already running some, queues
  // them (with keepAlive) behind those. keepAlive is null only for a promise being destroyed,
  // whose continuations must run before it is gone.
  static void runContinuations(std::vector<Continuation>& continuations, std::shared_ptr<const void> keepAlive)
  {
    if (continuations.empty())
      return;
    promise_detail::Drain& drain = promise_detail::threadDrain();
    if (drain.running && keepAlive)
    {
      drain.waiting.push_back({std::move(keepAlive), std::move(continuations)});
      return;
    }
    if (drain.running)
    {
      runEach(continuations);
      return;
    }
    drain.running = true;
    runEach(continuations);
    while (!drain.waiting.empty())
    {
      promise_detail::Deferred next = std::move(drain.waiting.front());
      drain.waiting.pop_front();
      runEach(next.continuations);
    }
    drain.running = false;
  }

  // Every continuation runs, even when one before it throws: a coroutine waiting behind a
  // failing continuation must still resume.
  static void runEach(std::vector<Continuation>& continuations)
  {
    for (Continuation& continuation : continuations)
    {
      try
      {
        continuation();
      }
      catch (const std::exception& e)
      {
        logError("Promise continuation failed: %s", e.what());
      }
      catch (...)
      {
        logError("Promise continuation failed with an unknown exception");
      }
    }
  }

  static void logUnhandled(const std::exception_ptr& error)
  {
    try
    {
      std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
      logError("Promise destroyed without handling exception: %s", e.what());
    }
    catch (...)
    {
      logError("Promise destroyed without handling unknown exception");
    }
  }

  // Runs the callbacks of a doThen continuation and settles next with their outcome.
  template <typename R, typename OnValue, typename OnError>
  void settleNext(Promise<R>& nextPromise, OnValue& onValue, OnError& onError)
  {
    std::optional<promise_detail::Stored<R>> result;
    std::exception_ptr failure;
    try
    {
      result = callBack<R>(onValue, onError);
    }
    catch (...)
    {
      failure = std::current_exception();
    }
    if (failure)
      nextPromise.reject(failure);
    else
      nextPromise.settle(std::move(result), nullptr);
  }

  template <typename R, typename OnValue, typename OnError>
  promise_detail::Stored<R> callBack(OnValue& onValue, OnError& onError)
  {
    if (m_error)
    {
      // Handed on: the handler (or the next promise, for then) answers for it from now on.
      m_errorObserved.store(true);
      if constexpr (std::is_void_v<R>)
      {
        onError(m_error);
        return {};
      }
      else
        return onError(m_error);
    }
    auto call = [&]() -> decltype(auto) {
      if constexpr (std::is_void_v<T>)
        return onValue();
      else
        return onValue(*m_value);
    };
    if constexpr (std::is_void_v<R>)
    {
      call();
      return {};
    }
    else
      return call();
  }

  mutable std::mutex m_mutex;
  std::vector<Continuation> m_continuations;
  std::optional<Value> m_value;
  std::exception_ptr m_error;
  std::atomic<bool> m_errorObserved{false};
};

// A promise with nothing to wait for: already resolved.
inline std::shared_ptr<Promise<void>> resolvedPromise()
{
  auto promise = Promise<void>::Create();
  promise->resolve();
  return promise;
}
