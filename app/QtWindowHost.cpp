#include "app/QtWindowHost.h"

#include "app/Controllers.h"
#include "app/WebController.h"
#include "core/Log.h"
#include "core/RuntimeException.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace
{
Rect toRect(const QRect& rect)
{
  return Rect{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}
}  // namespace

QtWindowHost::QtWindowHost(int& argc, char** argv) : Application(argc, argv)
{
}

QtWindowHost::~QtWindowHost()
{
  // The application's window-state handlers outlive this host by a little: nothing the window
  // reports may reach them now.
  if (m_window)
    disconnect(m_window, nullptr, this, nullptr);
}

QQuickWindow* QtWindowHost::mainWindow() const
{
  // While the window is being destroyed its Qt Quick part may already be gone. qobject_cast
  // would still say yes (a QML window keeps its dynamic meta-object until QObject's destructor),
  // so ask the language instead: inside QWindow's destructor the object is only a QWindow.
  return dynamic_cast<QQuickWindow*>(m_window.data());
}

void QtWindowHost::createWindows()
{
  const auto web = controllers()->webController();
  QQuickWindow* window = web ? web->window() : nullptr;
  if (!window)
    throw RuntimeException(QStringLiteral("Failed to create main window"));
  adoptWindow(window);
  restoreAppearance();
}

void QtWindowHost::adoptWindow(QQuickWindow* window)
{
  if (m_window)
  {
    disconnect(m_window, nullptr, this, nullptr);
    m_window->removeEventFilter(this);
  }
  m_window = window;
  window->installEventFilter(this);
  connect(window, &QWindow::visibilityChanged, this, &Application::visibilityChanged);
  connect(window, &QWindow::xChanged, this, &QtWindowHost::emitWindowFrameChanged);
  connect(window, &QWindow::yChanged, this, &QtWindowHost::emitWindowFrameChanged);
  connect(window, &QWindow::widthChanged, this, &QtWindowHost::emitWindowFrameChanged);
  connect(window, &QWindow::heightChanged, this, &QtWindowHost::emitWindowFrameChanged);
}

bool QtWindowHost::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::Close && watched == m_window)
    savePendingAppearance();
  return Application::eventFilter(watched, event);
}

void QtWindowHost::emitWindowFrameChanged()
{
  Q_EMIT windowFrameChanged(windowGeometry());
}

QWindow::Visibility QtWindowHost::actualVisibility() const
{
  const QQuickWindow* window = mainWindow();
  return window ? window->visibility() : QWindow::Hidden;
}

void QtWindowHost::setVisibility(QWindow::Visibility visibility)
{
  switch (visibility)
  {
    case QWindow::Hidden:
    case QWindow::AutomaticVisibility:
    case QWindow::Windowed:
      setWindowStates(Qt::WindowNoState);
      break;
    case QWindow::Minimized:
      setWindowStates(Qt::WindowMinimized);
      break;
    case QWindow::Maximized:
      setWindowStates(Qt::WindowMaximized);
      break;
    case QWindow::FullScreen:
      setWindowStates(Qt::WindowFullScreen);
      break;
  }
}

Rect QtWindowHost::windowGeometry() const
{
  const QQuickWindow* window = mainWindow();
  return window ? toRect(window->geometry()) : Rect{};
}

Rect QtWindowHost::availableGeometry() const
{
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? toRect(screen->availableGeometry()) : Rect{};
}

void QtWindowHost::setWindowGeometry(const Rect& rect)
{
  if (QQuickWindow* window = mainWindow())
    window->setGeometry(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
}

QString QtWindowHost::screenName() const
{
  const QQuickWindow* window = mainWindow();
  const QScreen* screen = window ? window->screen() : nullptr;
  return screen ? screen->name() : QString();
}

void QtWindowHost::setScreen(const QString& name)
{
  // The saved geometry is in desktop coordinates, so it already places the window on its screen.
  Q_UNUSED(name);
}

Qt::WindowStates QtWindowHost::actualWindowStates() const
{
  const QQuickWindow* window = mainWindow();
  return window ? window->windowStates() : Qt::WindowStates();
}

void QtWindowHost::setWindowStates(Qt::WindowStates states)
{
  QQuickWindow* window = mainWindow();
  if (!window)
    return;
  window->setWindowStates(states);
  // show() would reset the states; setVisible keeps them.
  if (!window->isVisible())
    window->setVisible(true);
}

bool QtWindowHost::staysOnTop() const
{
  const QQuickWindow* window = mainWindow();
  return window && window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

void QtWindowHost::applyStaysOnTop(bool on)
{
  if (QQuickWindow* window = mainWindow())
    window->setFlag(Qt::WindowStaysOnTopHint, on);
}

quintptr QtWindowHost::videoWindowHandle()
{
  return 0;
}

void QtWindowHost::placeVideo(const Rect& rect, bool stackedAbove)
{
  // The scene lays the video out itself from the placement, and keeps it there on resizes.
  Q_UNUSED(rect);
  QQuickWindow* window = mainWindow();
  if (!window)
    return;
  const VideoPlacement& p = videoPlacement();
  QMetaObject::invokeMethod(window, "shrinkVideoTo", Q_ARG(QVariant, QVariant(videoPositionText(p.position))),
                            Q_ARG(QVariant, QVariant(p.width)), Q_ARG(QVariant, QVariant(p.height)),
                            Q_ARG(QVariant, QVariant(p.edgeGutterX)), Q_ARG(QVariant, QVariant(p.edgeGutterY)),
                            Q_ARG(QVariant, QVariant(stackedAbove)));
}
