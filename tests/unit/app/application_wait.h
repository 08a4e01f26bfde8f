#pragma once
// A bounded wait for a condition that no signal announces, spinning the event loop meanwhile.
// (QTest's QTRY macros cannot fail a GoogleTest test.)

#include <QDeadlineTimer>
#include <QTest>

template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 10000)
{
  QDeadlineTimer deadline(timeoutMs);
  while (!condition())
  {
    if (deadline.hasExpired())
      return false;
    QTest::qWait(10);
  }
  return true;
}
