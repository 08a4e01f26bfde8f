/*
 * Links a display manager to the application by caching the application window's geometry, mapping
 * its centre to a display, and using that display to report the current mode. The same display is
 * used to pick and apply a better video mode and later to restore the recorded one. Screen
 * additions and removals, and each screen's refresh-rate or geometry changes, schedule one delayed
 * re-initialisation of the manager, which then announces the refresh rate. A switch records the
 * mode to return to and bumps a counter under m_mutex, and a restore clears that pair afterwards
 * only if the counter has not moved.
 */
#include "display/DisplayComponent.h"

#include "core/CoroPromise.h"
#include "core/Log.h"
#include "display/WinDisplayManager.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <mutex>

namespace
{
constexpr int kReinitDelayMs = 1000;
}  // namespace

DisplayComponent::DisplayComponent(std::unique_ptr<DisplayManager> manager)
  : m_manager(manager ? std::move(manager) : std::make_unique<WinDisplayManager>())
{
  // When the first initialisation fails, no screen signals are connected, so later monitor changes
  // never re-initialise the manager.
  if (!initializeDisplayManager())
    return;
  connect(qGuiApp, &QGuiApplication::screenAdded, this, &DisplayComponent::onScreenAdded);
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DisplayComponent::onScreenRemoved);
  for (QScreen* screen : QGuiApplication::screens())
    connectScreen(screen);
}

DisplayComponent::~DisplayComponent() = default;

void DisplayComponent::registerQmlSingleton(DisplayComponent* component)
{
  // QML registrations are process-wide and outlive a component: the type is registered once and
  // answers the component registered last (GUI thread).
  static QPointer<DisplayComponent> registered;
  registered = component;
  static std::once_flag once;
  std::call_once(once, [] {
    qmlRegisterSingletonType<DisplayComponent>("Dorv", 1, 0, "DisplayComponent",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                 // Ownership is set on every creation, and a
                                                 // component that has since been destroyed makes the
                                                 // factory return null.
                                                 if (registered)
                                                   QQmlEngine::setObjectOwnership(registered, QQmlEngine::CppOwnership);
                                                 return registered;
                                               });
  });
}

bool DisplayComponent::initializeDisplayManager()
{
  // Clearing the flag before initialising lets a monitor change that arrives after this point
  // schedule a fresh re-initialisation.
  m_reinitPending = false;
  const bool initialized = m_manager->initialize();
  // The signal is emitted even when initialisation fails, and with no window yet the rate reported
  // is 0.
  Q_EMIT refreshRateChanged(currentRefreshRate());
  return initialized;
}

void DisplayComponent::connectScreen(QScreen* screen)
{
  connect(screen, &QScreen::refreshRateChanged, this, &DisplayComponent::onMonitorChanged);
  connect(screen, &QScreen::geometryChanged, this, &DisplayComponent::onMonitorChanged);
}

void DisplayComponent::onScreenAdded(QScreen* screen)
{
  connectScreen(screen);
  onMonitorChanged();
}

void DisplayComponent::onScreenRemoved(QScreen* screen)
{
  disconnect(screen, &QScreen::refreshRateChanged, this, &DisplayComponent::onMonitorChanged);
  disconnect(screen, &QScreen::geometryChanged, this, &DisplayComponent::onMonitorChanged);
  onMonitorChanged();
}

void DisplayComponent::onMonitorChanged()
{
  ScopedLogContext context("DisplayComponent");
  logInfo("Monitor change detected.");
  // Changes within the delay collapse into one re-initialisation; the timer uses this as its
  // context, so it does not fire after the component is destroyed.
  if (m_reinitPending)
    return;
  m_reinitPending = true;
  QTimer::singleShot(kReinitDelayMs, this, [this] { initializeDisplayManager(); });
}

void DisplayComponent::setApplicationWindow(QWindow* window)
{
  // Drops every connection from the previous window to this component before switching to the new
  // one.
  if (m_window)
    disconnect(m_window, nullptr, this, nullptr);
  m_window = window;
  if (window)
  {
    connect(window, &QWindow::xChanged, this, &DisplayComponent::updateWindowGeometry);
    connect(window, &QWindow::yChanged, this, &DisplayComponent::updateWindowGeometry);
    connect(window, &QWindow::widthChanged, this, &DisplayComponent::updateWindowGeometry);
    connect(window, &QWindow::heightChanged, this, &DisplayComponent::updateWindowGeometry);
    // When the window goes, this clears the cached geometry, so getCurrentDisplay then finds no
    // display.
    connect(window, &QObject::destroyed, this, [this] { setApplicationWindow(nullptr); });
  }
  updateWindowGeometry();
}

void DisplayComponent::updateWindowGeometry()
{
  // The geometry is read from the window on the GUI thread outside the lock; only the copy is
  // shared, so other threads never touch the QWindow.
  std::optional<QRect> geometry;
  if (m_window)
    geometry = m_window->geometry();
  std::lock_guard lock(m_mutex);
  m_windowGeometry = geometry;
}

void DisplayComponent::setCursorGraceHook(CursorGraceHook hook)
{
  std::lock_guard lock(m_mutex);
  m_cursorGraceHook = std::move(hook);
}

void DisplayComponent::startCursorGrace()
{
  // The hook is copied under the lock and run outside it, so a hook that calls setCursorGraceHook
  // does not deadlock on the non-recursive mutex.
  CursorGraceHook hook;
  {
    std::lock_guard lock(m_mutex);
    hook = m_cursorGraceHook;
  }
  if (!hook)
    return;
  // A timer started from another thread would never fire: the hook runs on the GUI thread, and
  // when posted it is queued before the mouse moves the switch causes.
  if (QThread::currentThread() == thread())
    hook();
  else
    QMetaObject::invokeMethod(this, std::move(hook), Qt::QueuedConnection);
}

DisplayManager::DisplayPtr DisplayComponent::getCurrentDisplay(bool quiet) const
{
  std::optional<QRect> geometry;
  {
    std::lock_guard lock(m_mutex);
    geometry = m_windowGeometry;
  }
  if (!geometry)
  {
    // With no window, the quiet-off log line reports an empty display name.
    if (!quiet)
      logVerbose("Display: %s", "");
    return nullptr;
  }
  // The display is chosen by the window's centre, so a window straddling two monitors belongs to
  // the one holding its middle.
  const QPoint centre = geometry->center();
  if (!quiet)
    logVerbose("Looking for a display at: %dx%d (%dx%d) (center: %dx%d)", geometry->x(), geometry->y(),
               geometry->width(), geometry->height(), centre.x(), centre.y());
  DisplayManager::DisplayPtr display = m_manager->getDisplayAt(centre);
  if (!quiet)
    logVerbose("Display: %s", display ? display->name : std::string());
  return display;
}

QVariantMap DisplayComponent::currentModeInfo() const
{
  const DisplayManager::DisplayPtr display = getCurrentDisplay(false);
  if (!display)
    return {};
  const DisplayManager::ModePtr mode = m_manager->getCurrentMode(display);
  if (!mode)
    return {};
  // An empty map means the display or its mode is unknown.
  return {{QStringLiteral("refreshRate"), double(mode->refreshRate)},
          {QStringLiteral("width"), mode->width},
          {QStringLiteral("height"), mode->height}};
}

double DisplayComponent::currentRefreshRate()
{
  const DisplayManager::DisplayPtr display = getCurrentDisplay(false);
  if (!display)
    return 0;
  const DisplayManager::ModePtr mode = m_manager->getCurrentMode(display);
  // A rate of 0 stands for unknown, both when no display is found and when it has no current mode.
  return mode ? double(mode->refreshRate) : 0;
}

std::shared_ptr<Promise<bool>> DisplayComponent::switchToBestVideoMode(float frameRate, int width, int height,
                                                                       std::optional<bool> hdr, quint64 delayMs)
{
  ScopedLogContext context("DisplayComponent");
  const DisplayManager::DisplayPtr display = getCurrentDisplay(false);
  if (!display)
  {
    logInfo("Not switching rate - current display not found.");
    co_return false;
  }
  const DisplayManager::ModePtr current = m_manager->getCurrentMode(display);
  if (!current)
  {
    logWarning("Not switching rate - current mode of display %s unknown.", display->name);
    co_return false;
  }
  {
    std::lock_guard lock(m_mutex);
    // The count rises and the pair is recorded before any better mode is known, so even a call
    // that ends without switching leaves a pair for the next restore.
    ++m_switchCount;
    if (!m_switchBackMode)
    {
      m_switchBackMode = current;
      m_switchBackDisplay = display;
    }
  }
  logDebug("Current display: %s mode: %s", display->name, current->toString());

  DisplayManager::ModeRequest request;
  request.frameRate = frameRate;
  request.interlaced = false;
  request.width = width;
  request.height = height;
  // A missing hdr asks for no HDR and forbids any HDR change; hdr = true asks for HDR and allows
  // the change.
  request.hdr = hdr.value_or(false);
  request.hdrChangeAllowed = hdr.has_value();
  const DisplayManager::ModePtr best = m_manager->findBestVideoMode(display, request);
  if (!best)
  {
    logDebug("No video mode found as better match.");
    co_return false;
  }
  // Modes are compared by value, since the manager may return distinct objects for the same mode.
  if (*best == *current)
  {
    logInfo("No better video mode than the currently active one found.");
    co_return false;
  }
  logDebug("Best video matching mode is %s on display %s", best->toString(), display->name);

  // The cursor hook is started before the switch, so mouse moves caused by the switch arrive after
  // it.
  startCursorGrace();
  const bool switched = co_await m_manager->setMode(display, best, false, delayMs);
  if (!switched)
  {
    logInfo("Mode switching failed.");
    co_return false;
  }
  co_return true;
}

std::shared_ptr<Promise<bool>> DisplayComponent::restorePreviousVideoMode(quint64 delayMs)
{
  DisplayManager::DisplayPtr display;
  DisplayManager::ModePtr mode;
  // This count is snapshotted so that clearSwitchBack can tell whether a switch began while this
  // restore was waiting.
  quint64 switchesBefore = 0;
  {
    std::lock_guard lock(m_mutex);
    display = m_switchBackDisplay;
    mode = m_switchBackMode;
    switchesBefore = m_switchCount;
  }
  if (!display || !mode)
    co_return false;

  ScopedLogContext context("DisplayComponent");
  const DisplayManager::ModePtr current = m_manager->getCurrentMode(display);
  // The display already shows the recorded mode, so the pair is cleared without a switch and the
  // call answers false.
  if (current && *current == *mode)
  {
    clearSwitchBack(switchesBefore);
    co_return false;
  }
  logDebug("Restoring VideoMode to %s on display %s", mode->toString(), display->name);
  const bool restored = co_await m_manager->setMode(display, mode, true, delayMs);
  // The pair is cleared whether the restore succeeded or failed; for example, a snapshot of 3 with
  // a switch during the await makes the count 4, and clearSwitchBack(3) then keeps the pair.
  clearSwitchBack(switchesBefore);
  co_return restored;
}

void DisplayComponent::clearSwitchBack(quint64 switchesBefore)
{
  std::lock_guard lock(m_mutex);
  if (m_switchCount != switchesBefore)
    return;
  m_switchBackMode.reset();
  m_switchBackDisplay.reset();
}

void DisplayComponent::debugInfo(QDebug& stream) const
{
  // The pair is copied under the lock and formatted outside it; quiet lookup keeps the debug text
  // from writing log lines.
  DisplayManager::ModePtr switchBackMode;
  DisplayManager::DisplayPtr switchBackDisplay;
  {
    std::lock_guard lock(m_mutex);
    switchBackMode = m_switchBackMode;
    switchBackDisplay = m_switchBackDisplay;
  }
  const DisplayManager::DisplayPtr display = getCurrentDisplay(true);
  const DisplayManager::ModePtr mode = display ? m_manager->getCurrentMode(display) : nullptr;
  const QString notFound = QStringLiteral("(not found)");

  // Written as the lines read; the stream goes back to its default spacing and quoting after.
  stream.nospace().noquote();
  stream << "Display:" << Qt::endl;
  stream << "  Current screen: " << (display ? QString::fromStdString(display->name) : notFound) << Qt::endl;
  stream << "  Current mode: " << (mode ? QString::fromStdString(mode->toString()) : notFound) << Qt::endl;
  if (switchBackMode && switchBackDisplay)
  {
    stream << "  Switch back on screen: " << QString::fromStdString(switchBackDisplay->name) << Qt::endl;
    stream << "  Switch back to mode: " << QString::fromStdString(switchBackMode->toString()) << Qt::endl;
  }
  stream << Qt::endl;
  // Restores the stream's default spacing and quoting, which the nospace and noquote calls above
  // changed.
  stream.setAutoInsertSpaces(true);
  stream.quote();
}
