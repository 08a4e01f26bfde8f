#pragma once
// Waits for a promise the way a caller's coroutine does and keeps what it settled with.
//
// Threads: the outcome is written on the thread that settles the promise; read it after
// waitFor() on the test's thread.

#include "core/CoroPromise.h"

#include <QThread>
#include <QtTest/QTest>

#include <atomic>
#include <optional>
#include <string>

struct Outcome
{
  std::atomic<bool> settled = false;
  std::optional<bool> value;
  std::string error;
  QThread* thread = nullptr;  // where the awaiting coroutine resumed

  bool waitFor(int timeoutMs = 10000)
  {
    return QTest::qWaitFor([this] { return settled.load(); }, timeoutMs);
  }
};

inline std::shared_ptr<Promise<void>> observe(std::shared_ptr<Promise<bool>> promise, Outcome* outcome)
{
  try
  {
    outcome->value = co_await promise;
  }
  catch (const std::exception& e)
  {
    outcome->error = e.what();
  }
  outcome->thread = QThread::currentThread();
  outcome->settled = true;
}

// A settle wait that comes back through the event loop at once.
inline std::shared_ptr<Promise<void>> noWait()
{
  co_await std::chrono::milliseconds(0);
}
