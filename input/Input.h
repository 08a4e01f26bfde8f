#pragma once
// An input source: a device that reports raw key events as a source name, a key code text and a
// key state. The input manager starts each source with initInput and turns its reports into
// actions through the input maps. A source stops in its destructor.
//
// Threads: a source is made and started on the GUI thread. It may emit from another thread; the
// manager's connections are automatic, so such reports are queued to the GUI thread, which is why
// KeyState is registered with the meta-type system.

#include <QMetaObject>
#include <QObject>
#include <QString>

class Input : public QObject
{
  Q_OBJECT
public:
  enum KeyState
  {
    KeyDown = 0,       // the manager repeats the actions itself until KeyUp
    KeyUp = 1,         // ends repetition; resolves a pending long press as short
    KeyPressed = 2,    // a press without release: never repeated
    KeyDownStart = 3,  // down, and the source reports the repeats itself (autoRepeatedInput)
  };
  Q_ENUM(KeyState)

  // The manager's warning for a source that cannot start.
  static constexpr const char* initFailedText = "Failed to init input";
  // That warning under the manager's contexts, for a source whose set-up ends after initInput
  // has returned; any thread.
  static void logInitFailed(const QString& inputName);

  explicit Input(QObject* parent = nullptr);

  // Starts the source; false means it is unusable and is dropped.
  virtual bool initInput() = 0;
  // The source's name, the manager's log context for it.
  virtual QString inputName() = 0;

protected:
  // For a source whose set-up waits on its library: queues setUp to the worker's thread and
  // returns at once. A set-up that fails logs the manager's warning there (logInitFailed), and the
  // source stays listed, idle.
  template <typename Worker>
  void queueSetUp(Worker* worker, bool (Worker::*setUp)())
  {
    QMetaObject::invokeMethod(
      worker,
      [worker, setUp, name = inputName()] {
        if (!(worker->*setUp)())
          logInitFailed(name);
      },
      Qt::QueuedConnection);
  }

Q_SIGNALS:
  // `source` is what the maps' idmatcher patterns are tested against.
  void receivedInput(const QString& source, const QString& keycode, KeyState keystate);
  void autoRepeatedInput(const QString& source, const QString& keycode);
};

Q_DECLARE_METATYPE(Input::KeyState)
