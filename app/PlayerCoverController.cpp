/*
 * This controller loads the player-cover window. Once it exists, the controller forwards the
 * cover's click signal to the engine, fades the cover out on an engine click, and fades it in and
 * out as the pointer enters and leaves the video.
 */
#include "app/PlayerCoverController.h"

#include "app/Application.h"
#include "player/MPVEngine.h"

#include <QQmlEngine>
#include <QQuickWindow>

PlayerCoverController::PlayerCoverController(Application* application, QObject* parent)
  : Controller(parent), m_application(application)
{
  // This runs on every construction and registers the type as not creatable from QML.
  qmlRegisterUncreatableType<PlayerCoverController>("Dorv", 1, 0, "PlayerCoverController",
                                                    QStringLiteral("Controller instance, created per context."));
}

QString PlayerCoverController::qmlUrl() const
{
  return QStringLiteral("qrc:/views/PlayerCoverWindow.qml");
}

void PlayerCoverController::onClosed()
{
  Controller::onClosed();
}

void PlayerCoverController::afterLoad()
{
  // m_window stays null when the root is not a QQuickWindow.
  m_window = qobject_cast<QQuickWindow*>(root());
  if (Application* application = m_application)
  {
    if (const auto engine = application->engine())
    {
      // This is a string-based connect, because the root's signal is declared in QML and has no
      // C++ member pointer.
      connect(root(), SIGNAL(onVideoCoverClicked()), engine.get(), SIGNAL(onVideoCoverClicked()));
      connect(engine.get(), &Engine::onVideoCoverClicked, this, [this] { invokeView("fadeOut"); });
    }
    connect(application, &Application::mouseEnteredVideoCover, this, [this] { invokeView("fadeIn"); });
    connect(application, &Application::mouseExitedVideoCover, this, [this] { invokeView("fadeOut"); });
  }
}
