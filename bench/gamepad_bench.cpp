// A virtual gamepad's button press until the input manager emits its action, over the real path
// (SDL virtual joystick, the gamepad worker's polling loop, the queued hop to the GUI thread, the
// maps), against the same report sent by a source on another thread straight into the manager.
// Presses land at random points of the worker's poll cadence; the medians of 100 presses are
// printed.

#include "input/Input.h"
#include "input/InputManager.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr int presses = 100;

class ThreadSource final : public Input
{
public:
  bool initInput() override { return true; }
  QString inputName() override { return QStringLiteral("Thread"); }
  void press() { Q_EMIT receivedInput(QStringLiteral("Test Pad"), QStringLiteral("KEY_BUTTON_0"), KeyDown); }
  void release() { Q_EMIT receivedInput(QStringLiteral("Test Pad"), QStringLiteral("KEY_BUTTON_0"), KeyUp); }
};

// Milliseconds from press() until the manager's next action list.
double timePress(InputManager& manager, const std::function<void()>& press)
{
  QEventLoop loop;
  QElapsedTimer timer;
  const auto connection = QObject::connect(&manager, &InputService::hostInput, &loop, [&] { loop.quit(); });
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  timer.start();
  press();
  loop.exec();
  QObject::disconnect(connection);
  return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir resources;
  QTemporaryDir userData;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qputenv("DORV_USERDATA_DIR", userData.path().toUtf8());
  qputenv("DORV_RESOURCE_PATH", resources.path().toUtf8());
  QGuiApplication app(argc, argv);
  QDir().mkpath(resources.filePath("inputmaps"));
  QFile map(resources.filePath("inputmaps/pad.json"));
  if (!map.open(QIODevice::WriteOnly))
    return 1;
  map.write(R"({name: "pad", idmatcher: "Test Pad", mapping: {KEY_BUTTON_0: "select"}})");
  map.close();

  InputManager manager;
  manager.initialize();  // the keyboard and the gamepad worker

  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.nbuttons = 4;
  desc.name = "Test Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!pad)
  {
    std::fprintf(stderr, "no virtual joystick: %s\n", SDL_GetError());
    return 1;
  }
  QTest::qWait(200);  // the worker opens the pad

  std::vector<double> gamepad;
  for (int i = 0; i < presses; ++i)
  {
    gamepad.push_back(timePress(manager, [pad] { SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED); }));
    SDL_JoystickSetVirtualButton(pad, 0, SDL_RELEASED);
    QTest::qWait(60 + QRandomGenerator::global()->bounded(50));  // seen released, then a random phase
  }

  auto source = std::make_shared<ThreadSource>();
  manager.addInput(source);
  QThread thread;
  thread.start();
  std::vector<double> direct;
  for (int i = 0; i < presses; ++i)
  {
    direct.push_back(timePress(manager, [&] {
      QMetaObject::invokeMethod(QAbstractEventDispatcher::instance(&thread), [&] { source->press(); });
    }));
    source->release();
    QCoreApplication::processEvents();
  }
  thread.quit();
  thread.wait();

  SDL_JoystickClose(pad);
  std::printf("gamepad press to action: median %.2f ms over %d presses (goal < 20 ms)\n", median(gamepad), presses);
  std::printf("baseline, queued report from a thread: median %.3f ms\n", median(direct));
  std::printf("ratio: %.1f\n", median(gamepad) / median(direct));
  return 0;
}
