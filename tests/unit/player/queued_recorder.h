#pragma once
// Records a signal's emissions on the test's thread, whichever thread emits them. The engine emits
// on its own thread and a threaded scene graph on its render thread; a QSignalSpy would append
// there while the test reads on its thread.
// The recorder is connected queued instead, so each emission arrives as an event of the thread
// that made the recorder, in the order the signal was emitted:
//
//     QueuedRecorder stopped(engine.get(), &Engine::onStopped);
//     QueuedRecorder states(engine.get(), &Engine::onPlaybackStateChanged);
//     ASSERT_TRUE(stopped.waitFor(1));
//     EXPECT_EQ(states.last(), PlaybackState::Stopped);
//
// A signal with one argument records its values, one without arguments only counts, one with
// more records tuples. Every read first takes in the emissions already posted to the recorder,
// so what was emitted before the read is seen (as a spy would see it) even when the test waited
// on something else, and a count of 0 means none had been emitted. It takes in its own emissions
// only: a queued receiver elsewhere may not have had the same emission yet.
//
// Threads: make, read and destroy the recorder on one thread that handles events (the test's).
// Its receiver goes with it: emissions still on the way are dropped.

#include <QCoreApplication>
#include <QObject>
#include <QtTest/QTest>

#include <tuple>
#include <type_traits>
#include <vector>

namespace queued_recorder_detail
{
template <typename... Args>
struct Value
{
  using type = std::tuple<Args...>;
};
template <typename Arg>
struct Value<Arg>
{
  using type = Arg;
};
}  // namespace queued_recorder_detail

template <typename... Args>
class QueuedRecorder
{
public:
  using Value = typename queued_recorder_detail::Value<std::decay_t<Args>...>::type;

  template <typename Sender, typename Owner>
  QueuedRecorder(const Sender* sender, void (Owner::*signal)(Args...))
  {
    QObject::connect(
      sender, signal, &m_receiver, [this](Args... args) { m_values.push_back(Value(args...)); }, Qt::QueuedConnection);
  }
  QueuedRecorder(const QueuedRecorder&) = delete;
  QueuedRecorder& operator=(const QueuedRecorder&) = delete;

  int count()
  {
    takeInPosted();
    return int(m_values.size());
  }
  bool isEmpty() { return count() == 0; }
  const std::vector<Value>& values()
  {
    takeInPosted();
    return m_values;
  }
  const Value& first() { return values().front(); }
  const Value& last() { return values().back(); }
  // Forgets what was recorded, including emissions already posted.
  void clear()
  {
    takeInPosted();
    m_values.clear();
  }

  // Handles the thread's events until as many emissions as given have been recorded in all.
  bool waitFor(int total = 1, int timeoutMs = 15000)
  {
    return QTest::qWaitFor([&] { return count() >= total; }, timeoutMs);
  }

private:
  void takeInPosted() { QCoreApplication::sendPostedEvents(&m_receiver); }

  std::vector<Value> m_values;
  QObject m_receiver;  // declared last: goes first, so no emission arrives into a destroyed list
};

template <typename Sender, typename Owner, typename... Args>
QueuedRecorder(const Sender*, void (Owner::*)(Args...)) -> QueuedRecorder<Args...>;
