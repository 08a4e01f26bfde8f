// The platform-neutral window state of Application: synthetic window states, visibility changes,
// full screen, keep-on-top, the idle cursor, the saved appearance and the video rectangle.

#include "app/Application.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "core/Utils.h"

#include <QCursor>
#include <QRect>
#include <QRectF>
#include <QTimer>

#include <algorithm>

namespace
{
// saveAppearanceLater restarts the single-shot save timer with this delay, so a burst of frame or
// visibility changes within one second ends in one write, a second after the last change.
constexpr int kSaveDelayMs = 1000;
// onScreenAvailableGeometryChanged restarts the geometry timer with this delay, so repeated
// reports collapse into one re-apply a second after the last.
constexpr int kGeometryDelayMs = 1000;

const char* boolText(bool value)
{
  return value ? "true" : "false";
}

// An absent setting gives an invalid QVariant, and a stored null counts as missing too; either way
// restoreAppearance falls back to its defaults.
bool isMissing(const QVariant& value)
{
  return !value.isValid() || value.isNull();
}

// Rounded to single precision, as the stored geometry always was.
double singlePrecision(double value)
{
  return double(float(value));
}

QString statesText(Qt::WindowStates states)
{
  return windowStatesText(states, QStringLiteral(", "));
}

// Each coordinate is truncated toward zero by the int conversion, so 10.7 becomes 10; the result
// is used only for logging.
QRect toQRect(const Rect& rect)
{
  return QRect(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
}
}  // namespace

// The match is exact and case-sensitive: "Top-Right" or an empty text yields TopLeft.
// videoPositionText gives back the same texts, so the two round-trip.
VideoPosition videoPositionFromText(const QString& text)
{
  if (text == QLatin1String("top-right"))
    return VideoPosition::TopRight;
  if (text == QLatin1String("bottom-left"))
    return VideoPosition::BottomLeft;
  if (text == QLatin1String("bottom-right"))
    return VideoPosition::BottomRight;
  return VideoPosition::TopLeft;
}

QString videoPositionText(VideoPosition position)
{
  switch (position)
  {
    case VideoPosition::TopRight:
      return QStringLiteral("top-right");
    case VideoPosition::BottomLeft:
      return QStringLiteral("bottom-left");
    case VideoPosition::BottomRight:
      return QStringLiteral("bottom-right");
    case VideoPosition::TopLeft:
      break;
  }
  return QStringLiteral("top-left");
}

// Derives the tracked states from a visibility without touching the window. Windowed clears every
// bit, and Minimized and Maximized each clear the other two size bits. Any other visibility, such
// as Hidden, leaves m_windowStates unchanged. Example: Maximized with FullScreen given Minimized
// becomes Minimized alone.
void Application::handleSyntheticWindowStates(QWindow::Visibility visibility)
{
  ScopedLogContext context("Application:handleSyntheticWindowStates");
  Qt::WindowStates states = m_windowStates;
  switch (visibility)
  {
    case QWindow::Windowed:
      states = Qt::WindowNoState;
      break;
    case QWindow::Minimized:
      states &= ~(Qt::WindowMaximized | Qt::WindowFullScreen);
      states |= Qt::WindowMinimized;
      break;
    case QWindow::Maximized:
      states &= ~(Qt::WindowMinimized | Qt::WindowFullScreen);
      states |= Qt::WindowMaximized;
      break;
    case QWindow::FullScreen:
      // A maximized bit stays, so that leaving full screen returns to maximized.
      states &= ~Qt::WindowMinimized;
      states |= Qt::WindowFullScreen;
      break;
    default:
      logInfo("Ignoring visibility change to: %s", visibilityText(visibility));
      return;
  }
  m_windowStates = states;
  logInfo("Synthetic window states for visibility %s: %s", visibilityText(visibility), statesText(states));
}

// Every report schedules a save. While changeVisibility is in progress, the report comes from its
// own setVisibility, and the states it already derived are kept. Otherwise the window changed by
// other means, so the synthetic states follow the report and keep-on-top is recomputed.
void Application::onVisibilityChanged(QWindow::Visibility visibility)
{
  ScopedLogContext context("Application:visibilityChanged");
  saveAppearanceLater();
  if (m_changingVisibility)
  {
    logInfo("Ignoring visibility change to: %s", visibilityText(visibility));
    return;
  }
  logInfo("Visibility changed signal received change to: %s", visibilityText(visibility));
  handleSyntheticWindowStates(visibility);
  updateKeepOnTop();
}

void Application::changeVisibility(QWindow::Visibility visibility, bool isUserInitiated)
{
  ScopedLogContext context("Application::changeVisibility");
  // This makes the reports that setVisibility triggers only schedule a save. The flag is cleared
  // below once keep-on-top has been recomputed, and no path in between returns.
  m_changingVisibility = true;
  logInfo("Initial synthetic window states: %s", statesText(m_windowStates));

  // The hint is dropped before the state changes; updateKeepOnTop below sets it again only if the
  // new states and the setting allow it.
  setStaysOnTop(false);

  logInfo("Changing visibility to %s", visibilityText(visibility));
  handleSyntheticWindowStates(visibility);
  setVisibility(visibility);

  logInfo("Changed visibility to %s; window states: %s", visibilityText(visibility), statesText(m_windowStates));
  updateKeepOnTop();
  m_changingVisibility = false;

  logInfo("Final synthetic window states: %s", statesText(m_windowStates));
  logInfo("Final actual window states: %s", statesText(actualWindowStates()));
  logInfo("Final actual visibility: %s", visibilityText(actualVisibility()));

  // Only user-initiated changes are written to the visibility setting and emitted as
  // onVisibilityChangedByUser; other changes leave the stored choice alone.
  if (isUserInitiated)
  {
    logInfo("Saving and emitting final visibility: %s", visibilityText(visibility));
    if (m_settings)
      m_settings->set(SettingsKeys::visibility, int(visibility));
    Q_EMIT onVisibilityChangedByUser(visibility);
  }
}

// Leaving full screen returns to Maximized when the maximized bit survived, which
// handleSyntheticWindowStates keeps on entering full screen, and otherwise to Windowed. Example:
// Maximized, toggled, becomes Maximized with FullScreen; toggled again, it becomes Maximized.
void Application::toggleFullscreen(bool isUserInitiated)
{
  ScopedLogContext context("Application:toggleFullscreen");
  QWindow::Visibility next = QWindow::FullScreen;
  if (m_windowStates.testFlag(Qt::WindowFullScreen))
    next = m_windowStates.testFlag(Qt::WindowMaximized) ? QWindow::Maximized : QWindow::Windowed;
  logInfo("Toggling fullscreen, next visibility: %s isUserInitiated? %s", visibilityText(next),
          boolText(isUserInitiated));
  changeVisibility(next, isUserInitiated);
}

// The setting falls back to its default when it is unset or no store exists. The window stays on
// top only when it is normal or maximized and not full screen, and the flag is Always, or Playing
// while playback plays. Example: Maximized with FullScreen under Always gives off; Minimized alone
// gives off.
void Application::updateKeepOnTop()
{
  const Qt::WindowStates states = m_windowStates;
  const QVariant stored = m_settings ? m_settings->get(SettingsKeys::keepOnTop) : QVariant();
  const int flag = (stored.isNull() ? SettingsKeys::keepOnTop.defaultValue() : stored).toInt();
  const bool playing = m_playbackState == int(PlaybackState::Playing);
  const bool normalOrMaximized = states == Qt::WindowNoState || states.testFlag(Qt::WindowMaximized);
  const bool wanted = flag == Settings::Always || (flag == Settings::Playing && playing);
  setStaysOnTop(normalOrMaximized && wanted && !states.testFlag(Qt::WindowFullScreen));
}

// The value is compared with the host's actual hint, so applyStaysOnTop runs and logs only on a
// real change.
void Application::setStaysOnTop(bool on)
{
  const bool current = staysOnTop();
  if (current == on)
    return;
  logInfo("Stays on top hint: %s -> %s", boolText(current), boolText(on));
  applyStaysOnTop(on);
}

// This arrives on the GUI thread through the queued connection made in init. The stored state
// feeds the Playing case of updateKeepOnTop.
void Application::onPlaybackStateChanged(int state)
{
  m_playbackState = state;
  updateKeepOnTop();
}

void Application::onSettingChanged(const QString& key, const QVariant& value)
{
  // The value is ignored because updateKeepOnTop reads the store again.
  Q_UNUSED(value);
  if (key == SettingsKeys::keepOnTop.latin1())
    updateKeepOnTop();
}

// The early return keeps the override-cursor stack balanced: each hide pushes one blank cursor and
// each show pops it, so repeating a value pushes nothing. Any change stops the hide timer. Showing
// with auto-hide on restarts it, so the cursor hides again after the timer's interval.
void Application::setCursorVisible(bool visible)
{
  if (visible == m_cursorVisible)
    return;
  m_cursorVisible = visible;
  m_cursorHideTimer->stop();
  if (visible)
  {
    QGuiApplication::restoreOverrideCursor();
    if (m_autoHideCursor)
      m_cursorHideTimer->start();
  }
  else
  {
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
  }
  showSystemCursor(visible);
}

// The flag is set before setCursorVisible reads it. Turning auto-hide on hides the cursor at once.
// Turning it off shows the cursor and starts no timer.
void Application::setAutoHideCursor(bool on)
{
  m_autoHideCursor = on;
  setCursorVisible(!on);
}

// This is the input manager's hook for each action. Without auto-hide it does nothing, so the
// cursor stays as it is.
void Application::hideCursorOnInput()
{
  if (m_autoHideCursor)
    setCursorVisible(false);
}

void Application::restoreAppearance()
{
  const auto get = [this](const SettingKey& key) { return m_settings ? m_settings->get(key) : QVariant(); };
  const QVariant screen = get(SettingsKeys::screen);
  const QVariant visibility = get(SettingsKeys::visibility);
  const QVariant storedX = get(SettingsKeys::windowX);
  const QVariant storedY = get(SettingsKeys::windowY);
  const QVariant storedWidth = get(SettingsKeys::windowWidth);
  const QVariant storedHeight = get(SettingsKeys::windowHeight);
  const Rect avail = availableGeometry();

  // Missing values fall back to 80% of the available size, centred by that area's size and not by
  // its origin. Example: an area of 1920x1040 with nothing stored gives 1536x832 at 192,104.
  const double width = singlePrecision(isMissing(storedWidth) ? avail.width * 0.8 : storedWidth.toDouble());
  const double height = singlePrecision(isMissing(storedHeight) ? avail.height * 0.8 : storedHeight.toDouble());
  double x = singlePrecision(isMissing(storedX) ? (avail.width - width) * 0.5 : storedX.toDouble());
  double y = singlePrecision(isMissing(storedY) ? (avail.height - height) * 0.5 : storedY.toDouble());

  // A window saved on a screen that is gone would open where nobody can reach it.
  const QList<Rect> screens = screenRects();
  const QRectF saved(x, y, width, height);
  const bool onSomeScreen = std::any_of(screens.begin(), screens.end(), [&](const Rect& s) {
    return saved.intersects(QRectF(s.x, s.y, s.width, s.height));
  });
  // With no screen list the check is skipped. A rectangle that meets no screen is centred in the
  // available geometry, this time including its origin. Example: 800x600 saved at 5000,5000 with
  // an area at 0,0 of 1920x1040 moves to 560,220.
  if (!screens.isEmpty() && !onSomeScreen)
  {
    x = singlePrecision(avail.x + (avail.width - width) * 0.5);
    y = singlePrecision(avail.y + (avail.height - height) * 0.5);
    logInfo("Saved window position %f, %f lies on no screen; moving the window onto the primary screen.",
            storedX.toDouble(), storedY.toDouble());
  }

  setWindowGeometry(Rect{x, y, width, height});
  if (!isMissing(screen))
    setScreen(screen.toString());

  Qt::WindowStates states = Qt::WindowNoState;
  // A first start, with no stored visibility, opens full screen, as does a stored FullScreen. A
  // stored Maximized opens maximized, and any other value opens a normal window. The synthetic
  // states are written directly here, not derived through handleSyntheticWindowStates.
  if (isMissing(visibility) || visibility.toInt() == QWindow::FullScreen)
    states = Qt::WindowFullScreen;
  else if (visibility.toInt() == QWindow::Maximized)
    states = Qt::WindowMaximized;
  m_windowStates = states;
  setWindowStates(states);

  // Full screen turns auto-hide on, which hides the cursor at once.
  if (states.testFlag(Qt::WindowFullScreen))
    setAutoHideCursor(true);

  logInfo("Expected restored appearance: w:%f h:%f x:%f y:%f windowStates:%s screen:%s", storedWidth.toDouble(),
          storedHeight.toDouble(), storedX.toDouble(), storedY.toDouble(), statesText(states), screen.toString());
  const Rect actual = windowGeometry();
  logInfo("Actual restored appearance: w:%f h:%f x:%f y:%f windowStates:%s screen:%s", actual.width, actual.height,
          actual.x, actual.y, statesText(actualWindowStates()), screenName());
}

void Application::saveAppearanceLater()
{
  // Restarting the timer pushes the save back. Before createTimers has made the timer, this does
  // nothing.
  if (m_saveTimer)
    m_saveTimer->start(kSaveDelayMs);
}

void Application::savePendingAppearance()
{
  // An active timer means a save is owed. saveAppearance stops the timer, so a second call does
  // nothing.
  if (m_saveTimer && m_saveTimer->isActive())
    saveAppearance();
}

void Application::saveAppearance()
{
  ScopedLogContext context("Application:saveAppearance");
  // A direct call cancels the pending timed save, so the same state is not written twice.
  if (m_saveTimer && m_saveTimer->isActive())
    m_saveTimer->stop();
  if (!m_settings)
    return;
  // Only a window that is closed or being destroyed is hidden (a page's request for Hidden shows
  // a normal window): what it showed last stays saved.
  if (actualVisibility() == QWindow::Hidden)
  {
    logInfo("Not saved: the window is hidden.");
    return;
  }

  const Qt::WindowStates states = m_windowStates;
  // Geometry is saved only for a normal window, so a maximized or full-screen frame never replaces
  // the normal size.
  if (states == Qt::WindowNoState)
  {
    const Rect g = windowGeometry();
    m_settings->set(SettingsKeys::windowX, g.x);
    m_settings->set(SettingsKeys::windowY, g.y);
    m_settings->set(SettingsKeys::windowWidth, g.width);
    m_settings->set(SettingsKeys::windowHeight, g.height);
    logInfo("Saved geometry: w:%f h:%f x:%f y:%f", g.width, g.height, g.x, g.y);
  }
  // States are saved for a normal, maximized or full-screen window. A window that is only
  // minimized saves nothing, so the last savable state remains.
  if (states == Qt::WindowNoState || (states & (Qt::WindowMaximized | Qt::WindowFullScreen)))
  {
    const QString screen = screenName();
    m_settings->set(SettingsKeys::windowStates, int(states));
    m_settings->set(SettingsKeys::visibility, int(actualVisibility()));
    m_settings->set(SettingsKeys::screen, screen);
    logInfo("Saved state: windowStates:%s screen:%s", statesText(states), screen);
  }
}

void Application::onScreenAvailableGeometryChanged()
{
  ScopedLogContext context("Application:onScreenAvailableGeometryChanged");
  // Stopping and then starting amounts to a restart. Before createTimers this only logs.
  if (m_geometryTimer)
    m_geometryTimer->stop();
  logInfo("Available geometry changed: %s", rectText(toQRect(availableGeometry()), QStringLiteral(", ")));
  if (m_geometryTimer)
    m_geometryTimer->start(kGeometryDelayMs);
}

// On timeout, the stored windowStates setting is re-applied to the host window, not
// m_windowStates. When nothing is stored it only logs, although toInt would give 0, which is no
// state.
void Application::onScreenAvailableGeometryChangedTimeout()
{
  ScopedLogContext context("Application:onScreenAvailableGeometryChangedTimeout");
  const QVariant stored = m_settings ? m_settings->get(SettingsKeys::windowStates) : QVariant();
  const QWindow::Visibility visibility = actualVisibility();
  const Qt::WindowStates states(stored.toInt());
  logInfo("Window visibility: %s (%d)", visibilityText(visibility), int(visibility));
  logInfo("Visibility setting: %s (%s)", stored.toString(), statesText(states));
  logInfo("Should restore visibility: %d", isMissing(stored) ? 0 : 1);
  if (!isMissing(stored))
  {
    logInfo("Changing window state to match setting");
    setWindowStates(states);
  }
}

void Application::positionVideo(const QString& position, double width, double height, double edgeGutterX,
                                double edgeGutterY, bool stackedAbove)
{
  ScopedLogContext context("Application");
  logInfo("%s", QStringLiteral("Shrinking video to position: %1, width: %2, height: %3, edgeGutterX: %4, "
                               "edgeGutterY: %5, stackedAbove: %6")
                  .arg(position)
                  .arg(width)
                  .arg(height)
                  .arg(edgeGutterX)
                  .arg(edgeGutterY)
                  .arg(int(stackedAbove)));
  // The placement is stored so that later videoRect calls reuse it. The video is placed at once
  // against the current client area.
  m_videoPlacement =
    VideoPlacement{videoPositionFromText(position), width, height, edgeGutterX, edgeGutterY, stackedAbove};
  placeVideo(videoRect(windowGeometry()), stackedAbove);
}

// Only exactly -1 fills a dimension: the size becomes the client size minus the gutter, which then
// lies on the chosen corner's side. Example: a 1920x1080 client, bottom-right, 480x270, gutters 20
// and 30 gives x 1420 and y 780.
Rect Application::videoRect(const Rect& client) const
{
  const VideoPlacement& p = m_videoPlacement;
  const double W = client.width;
  const double H = client.height;
  const bool right = p.position == VideoPosition::TopRight || p.position == VideoPosition::BottomRight;
  const bool bottom = p.position == VideoPosition::BottomLeft || p.position == VideoPosition::BottomRight;

  Rect rect;
  rect.width = p.width == -1 ? W - p.edgeGutterX : p.width;
  rect.height = p.height == -1 ? H - p.edgeGutterY : p.height;
  rect.x = right ? (p.width == -1 ? 0 : W - p.width - p.edgeGutterX) : p.edgeGutterX;
  rect.y = bottom ? (p.height == -1 ? 0 : H - p.height - p.edgeGutterY) : p.edgeGutterY;
  return rect;
}
