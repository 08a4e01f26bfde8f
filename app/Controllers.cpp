#include "app/Controllers.h"

#include "app/Application.h"
#include "app/PlayerCoverController.h"
#include "app/WebController.h"
#include "core/Log.h"
#include "player/MPVPlayer.h"

#include <QCoreApplication>
#include <QQmlEngine>

void initViewResources()
{
  Q_INIT_RESOURCE(views);
}

Controllers::Controllers(Application* application) : m_application(application)
{
  initViewResources();
}

Controllers::~Controllers()
{
  unload(m_webController.get());
  m_playerCoverController.reset();
  m_webController.reset();
  // The views' windows go with their controllers (deleteLater); they must be gone before the
  // engine that built them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  m_engine.reset();
}

std::shared_ptr<PlayerCoverController> Controllers::playerCoverController()
{
  if (!m_playerCoverController)
  {
    m_playerCoverController = std::make_shared<PlayerCoverController>(m_application);
    try
    {
      load(m_playerCoverController.get());
    }
    catch (...)
    {
      m_playerCoverController.reset();
      throw;
    }
  }
  return m_playerCoverController;
}

std::shared_ptr<WebController> Controllers::webController()
{
  if (m_webController)
    return m_webController;
  // Kept before it loads, so that a call made while it loads answers the same controller.
  m_webController = std::make_shared<WebController>(m_application);
  const std::shared_ptr<WebController> controller = m_webController;
  try
  {
    load(controller.get());
  }
  catch (...)
  {
    if (m_webController == controller)
      m_webController.reset();
    throw;
  }
  return controller;
}

void Controllers::load(Controller* controller)
{
  ScopedLogContext context("Controllers");
  if (!m_engine)
  {
    logDebug("Loading QML engine.");
    m_engine = std::make_unique<QQmlEngine>();
    connect(m_engine.get(), &QQmlEngine::quit, this, &Controllers::onQMLQuitting);
    // The video item draws the application's engine.
    if (m_application)
      MPVPlayer::provideEngine(m_engine.get(), m_application->engine());
  }
  logInfo("Loading %s.", controller->qmlUrl());
  controller->load(m_engine.get());
  connect(controller, &Controller::closed, this, &Controllers::unload);
}

void Controllers::unload(Controller* controller)
{
  if (!controller)
    return;
  ScopedLogContext context("Controllers");
  logInfo("Unloading %s.", controller->qmlUrl());
  disconnect(controller, &Controller::closed, this, &Controllers::unload);

  // The member is cleared before the controller is destroyed (when no other holder is left), so
  // that nothing its destruction triggers finds it half gone.
  std::shared_ptr<WebController> released;
  if (controller == m_webController.get())
    released = std::move(m_webController);
  const bool webControllerLeft = m_webController != nullptr;
  released.reset();

  Q_EMIT unloaded();

  if (!webControllerLeft)
  {
    logDebug("Unloading QML engine.");
    if (m_engine)
      disconnect(m_engine.get(), &QQmlEngine::quit, this, &Controllers::onQMLQuitting);
    Q_EMIT destroyed();
  }
}

void Controllers::onQMLQuitting()
{
  logInfo("[Controllers] QML engine has annouced it wants to quit.");
  QCoreApplication::exit(0);
}
