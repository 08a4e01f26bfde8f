#include "core/CoroPromise.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace
{
// A timer on this thread can fire: there is an application and a dispatcher, and either this is
// the application's thread (which may enter its loop later, as at start-up) or the thread runs an
// event loop now. A std::thread, or a QThread whose run() never calls exec(), never fires one.
bool threadFiresTimers()
{
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || !QAbstractEventDispatcher::instance())
    return false;
  QThread* thread = QThread::currentThread();
  return thread == app->thread() || thread->loopLevel() > 0;
}
}  // namespace

bool coro_detail::startDelay(std::chrono::milliseconds delay, std::coroutine_handle<> handle)
{
  if (!threadFiresTimers())
  {
    logError("Delay of %lld ms awaited on a thread without a running Qt event loop",
             static_cast<long long>(delay.count()));
    return false;
  }
  const int ms = int(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, INT_MAX));
  QTimer::singleShot(ms, [handle] { handle.resume(); });
  return true;
}
