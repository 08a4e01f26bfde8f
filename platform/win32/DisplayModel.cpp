/*
 * Implements the process-wide display model that the display functions read and change under its
 * mutex. The single instance is created on first use and begins following Qt's screens on the GUI
 * thread. While it follows them, every screen signal rebuilds the whole device set from Qt's
 * current list. script() turns following off, so later screen signals leave a scripted set alone
 * until followScreens() is called again. The journal grows only while enabled, and each entry
 * records the thread that made the call.
 */
#include "platform/win32/DisplayModel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <qpa/qplatformscreen.h>

#include <cmath>

namespace win32
{

namespace
{
// The platform gives whole hertz, cut: 59.94 Hz reads 59, 60.0002 Hz reads 60.
DWORD wholeHertz(qreal rate)
{
  // A non-positive or NaN rate gives 0.
  if (!(rate > 0))
    return 0;
  // The small tolerance absorbs float error: 59.9995 reads 60, while 59.94 still reads 59.
  return DWORD(std::floor(rate + 0.001));
}
}  // namespace

DEVMODEW makeDevMode(DWORD width, DWORD height, DWORD bitsPerPel, DWORD frequency, DWORD displayFlags, POINTL position)
{
  DEVMODEW mode{};
  mode.dmSize = sizeof(DEVMODEW);
  mode.dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  mode.dmPosition = position;
  mode.dmBitsPerPel = bitsPerPel;
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmDisplayFlags = displayFlags;
  mode.dmDisplayFrequency = frequency;
  return mode;
}

DisplayModel& DisplayModel::instance()
{
  // Created on first call and never destroyed, so calls made while the program exits still find
  // it.
  static DisplayModel* const model = new DisplayModel;
  return *model;
}

DisplayModel::DisplayModel()
{
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a QGuiApplication the model starts empty and not following.
  if (!app)
    return;
  // followScreens must run on the application's thread; from another thread it is queued, and the
  // set stays empty until the event loop runs it.
  if (QThread::currentThread() == app->thread())
    followScreens();
  else
    QMetaObject::invokeMethod(
      app, [this] { followScreens(); }, Qt::QueuedConnection);
}

void DisplayModel::script(DisplaySet set, bool journal)
{
  std::lock_guard lock(m_mutex);
  // Clearing m_following makes rebuildFromScreens drop the sets it builds, so the scripted set
  // survives screen changes.
  m_following = false;
  m_journal = journal;
  m_set = std::move(set);
  m_failures = DisplayFailures{};
  m_calls.clear();
}

void DisplayModel::followScreens()
{
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app)
    return;
  {
    std::lock_guard lock(m_mutex);
    m_following = true;
    m_journal = false;
    m_failures = DisplayFailures{};
    m_calls.clear();
  }
  // The connections are made once; a later call after script() only turns following back on and
  // rebuilds.
  if (!m_screenWatch)
  {
    m_screenWatch = std::make_unique<QObject>();
    QObject* watch = m_screenWatch.get();
    auto watchScreen = [this, watch](QScreen* screen) {
      // Each connection has watch as its context, so destroying m_screenWatch disconnects all of
      // them.
      QObject::connect(screen, &QScreen::geometryChanged, watch, [this] { rebuildFromScreens(); });
      QObject::connect(screen, &QScreen::refreshRateChanged, watch, [this] { rebuildFromScreens(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
      watchScreen(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, watch, [this, watchScreen](QScreen* screen) {
      watchScreen(screen);
      rebuildFromScreens();
    });
    // Qt still lists a screen while it announces its removal.
    QObject::connect(app, &QGuiApplication::screenRemoved, watch, [this] {
      // The rebuild is queued so that it runs after Qt has taken the screen out of its list.
      QMetaObject::invokeMethod(
        m_screenWatch.get(), [this] { rebuildFromScreens(); }, Qt::QueuedConnection);
    });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, watch, [this] { rebuildFromScreens(); });
  }
  rebuildFromScreens();
}

DisplaySet DisplayModel::setFromScreens()
{
  DisplaySet set;
  const QScreen* primary = QGuiApplication::primaryScreen();
  int number = 0;
  for (const QScreen* screen : QGuiApplication::screens())
  {
    DisplayDevice device;
    // Numbered from 1 in Qt's screen order: the second screen becomes "\\.\DISPLAY2".
    device.name = u"\\\\.\\DISPLAY" + QString::number(++number).toStdU16String();
    device.description = screen->name().toStdU16String();
    device.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (screen == primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    // A mode is in device pixels; Qt's screen geometry is scaled by its high-DPI factor.
    const QRect geometry = screen->handle() ? screen->handle()->geometry() : screen->geometry();
    device.current = makeDevMode(DWORD(geometry.width()), DWORD(geometry.height()), DWORD(screen->depth()),
                                 wholeHertz(screen->refreshRate()), 0, POINTL{geometry.x(), geometry.y()});
    // Only the current mode is listed, so a mode change succeeds only when it lands on that mode;
    // its position may still differ.
    device.modes = {device.current};
    set.devices.push_back(std::move(device));
  }
  return set;
}

void DisplayModel::rebuildFromScreens()
{
  // The set is built before the lock is taken, so Qt is queried without holding m_mutex.
  DisplaySet set = setFromScreens();
  std::lock_guard lock(m_mutex);
  if (m_following)
    m_set = std::move(set);
}

void DisplayModel::setFailures(const DisplayFailures& failures)
{
  std::lock_guard lock(m_mutex);
  m_failures = failures;
}

DisplaySet DisplayModel::state() const
{
  std::lock_guard lock(m_mutex);
  return m_set;
}

std::vector<DisplayCall> DisplayModel::calls() const
{
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<DisplayCall> DisplayModel::callsOf(const std::string& function) const
{
  std::lock_guard lock(m_mutex);
  std::vector<DisplayCall> out;
  for (const DisplayCall& call : m_calls)
    if (call.function == function)
      out.push_back(call);
  return out;
}

void DisplayModel::clearCalls()
{
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

void DisplayModel::record(DisplayCall call)
{
  // The thread is taken outside the lock.
  call.thread = QThread::currentThread();
  std::lock_guard lock(m_mutex);
  // With the journal off, the call is dropped.
  if (m_journal)
    m_calls.push_back(std::move(call));
}

}  // namespace win32
