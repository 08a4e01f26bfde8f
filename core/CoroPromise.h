#pragma once
// Coroutine support for promises: a function declared to return std::shared_ptr<Promise<T>> may
// be written as a coroutine. Its body starts at once on the calling thread; inside it,
//   co_await somePromise            waits for a std::shared_ptr<Promise<U>> and gives its value
//                                   (throws its error),
//   co_await std::chrono::milliseconds(n)
//                                   waits n ms on this thread's Qt event loop;
// co_return settles the returned promise, and an exception leaving the body rejects it. The frame
// is destroyed right after the last step.
//
// The log-context stack travels with the coroutine: before each suspension the thread gets back
// the stack it had when the coroutine started or resumed on it, and the coroutine's own entries
// come back onto whichever thread resumes it.
//
// Threads: a coroutine resumes on the thread that settles the promise it awaits (inside that
// thread's resolve or reject), and after a delay on the thread that started the delay, which must
// run a Qt event loop (see DelayAwaiter). A coroutine's promise object and its saved context are
// touched only by the one thread running the coroutine at a time.

#include "core/Promise.h"

#include <chrono>
#include <coroutine>
#include <stdexcept>
#include <string>
#include <vector>

template <typename T>
class CoroPromise;

// Thrown inside a coroutine that awaits a delay on a thread whose timers can never fire.
class NoEventLoopException : public std::runtime_error
{
public:
  NoEventLoopException() : std::runtime_error("Delay awaited on a thread without a running Qt event loop") {}
};

namespace coro_detail
{
// Starts a single-shot timer on the calling thread that resumes handle. Returns false (and logs)
// when the thread has no event loop that would ever fire it.
bool startDelay(std::chrono::milliseconds delay, std::coroutine_handle<> handle);
}  // namespace coro_detail

template <typename T>
class CoroPromisePartialBase
{
public:
  // User-written: with GCC 12 a promise type that is an aggregate gets built from the
  // coroutine's parameters.
  CoroPromisePartialBase() : m_promise(Promise<T>::Create()) {}
  virtual ~CoroPromisePartialBase() = default;

  std::shared_ptr<Promise<T>> get_return_object()
  {
    captureLogContext();
    return m_promise;
  }
  std::suspend_never initial_suspend() noexcept { return {}; }
  // Runs after the body's locals (and their log scopes) are gone.
  std::suspend_never final_suspend() noexcept
  {
    releaseLogContext();
    return {};
  }
  void unhandled_exception()
  {
    try
    {
      m_promise->reject(std::current_exception());
    }
    catch (const std::exception& e)
    {
      logError("Coroutine failed after settling its promise: %s", e.what());
    }
  }

  virtual void captureLogContext() {}
  virtual void releaseLogContext() {}
  virtual void swapLogContext() {}

protected:
  std::shared_ptr<Promise<T>> m_promise;
};

template <typename T>
class CoroPromiseBase : public CoroPromisePartialBase<T>
{
public:
  CoroPromiseBase() {}
  void return_value(T value) { this->m_promise->resolve(std::move(value)); }
};

template <>
class CoroPromiseBase<void> : public CoroPromisePartialBase<void>
{
public:
  CoroPromiseBase() {}
  void return_void() { m_promise->resolve(); }
};

// Waits for a promise. Holds a reference to it, so it lives at least as long as the wait.
template <typename U, typename Coro>
class PromiseAwaiter
{
public:
  PromiseAwaiter(std::shared_ptr<Promise<U>> promise, Coro* coro) : m_promise(std::move(promise)), m_coro(coro) {}

  bool await_ready()
  {
    m_coro->swapLogContext();
    return m_promise->isSettled();
  }

  // Checking and appending under one lock: no settle is missed. Once the continuation is in, the
  // coroutine may already run on the settling thread, so nothing here touches the frame after.
  bool await_suspend(std::coroutine_handle<> handle)
  {
    Promise<U>& promise = *m_promise;
    std::lock_guard lock(promise.m_mutex);
    if (promise.settledLocked())
      return false;
    promise.m_continuations.emplace_back([handle] { handle.resume(); });
    return true;
  }

  U await_resume()
  {
    m_coro->swapLogContext();
    if (m_promise->m_error)
    {
      m_promise->m_errorObserved.store(true);
      std::rethrow_exception(m_promise->m_error);
    }
    if constexpr (!std::is_void_v<U>)
      return *m_promise->m_value;
  }

private:
  std::shared_ptr<Promise<U>> m_promise;
  Coro* m_coro;
};

// Waits a number of milliseconds on the suspending thread's Qt event loop (Qt's default timer
// type: precise below 2000 ms, coarse from there) and resumes on that thread. Never ready at
// once, also for 0 ms. On a thread without an event loop it does not suspend: it logs and throws
// NoEventLoopException into the coroutine.
template <typename Coro>
class DelayAwaiter
{
public:
  DelayAwaiter(std::chrono::milliseconds delay, Coro* coro) : m_delay(delay), m_coro(coro) {}

  bool await_ready()
  {
    m_coro->swapLogContext();
    return false;
  }

  bool await_suspend(std::coroutine_handle<> handle)
  {
    m_failed = !coro_detail::startDelay(m_delay, handle);
    return !m_failed;
  }

  void await_resume()
  {
    m_coro->swapLogContext();
    if (m_failed)
      throw NoEventLoopException();
  }

private:
  std::chrono::milliseconds m_delay;
  Coro* m_coro;
  bool m_failed = false;
};

template <typename T>
class CoroPromise : public CoroPromiseBase<T>
{
public:
  CoroPromise() {}

  // Called once, right after the return object is made: the coroutine starts with a copy of the
  // caller's stack.
  void captureLogContext() override { m_savedContext = BaseLog::GetContextStack(); }

  // After the last step: the thread ends with the stack it had before the coroutine started or
  // resumed on it.
  void releaseLogContext() override
  {
    auto& stack = BaseLog::GetContextStack();
    stack.clear();
    stack.swap(m_savedContext);
  }

  // Before a possible suspension and again on resumption.
  void swapLogContext() override { BaseLog::GetContextStack().swap(m_savedContext); }

  template <typename U>
  PromiseAwaiter<U, CoroPromise> await_transform(std::shared_ptr<Promise<U>> promise)
  {
    return PromiseAwaiter<U, CoroPromise>(std::move(promise), this);
  }

  DelayAwaiter<CoroPromise> await_transform(std::chrono::milliseconds delay)
  {
    return DelayAwaiter<CoroPromise>(delay, this);
  }

private:
  std::vector<std::string> m_savedContext;
};

template <typename T, typename... Args>
struct std::coroutine_traits<std::shared_ptr<Promise<T>>, Args...>
{
  using promise_type = CoroPromise<T>;
};
