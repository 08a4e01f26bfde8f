#include "app/WebBridge.h"

#include "app/Application.h"
#include "app/PowerComponent.h"
#include "app/WebController.h"
#include "codecs/TikoServerManager.h"
#include "display/DisplayComponent.h"
#include "input/InputManager.h"
#include "player/MPVEngine.h"
#include "update/UpdateManager.h"

ApplicationShell::ApplicationShell(Application& application) : m_application(application)
{
  connect(&m_application, &Application::visibilityChanged, this, &ShellService::visibilityChanged);
  connect(&m_application, &Application::onVisibilityChangedByUser, this, &ShellService::onVisibilityChangedByUser);
  connect(&m_application, &Application::onDeferredReturnValueAvailable, this,
          &ShellService::onDeferredReturnValueAvailable);
}

QWindow::Visibility ApplicationShell::actualVisibility() const
{
  return m_application.actualVisibility();
}

void ApplicationShell::changeVisibility(QWindow::Visibility visibility, bool isUserInitiated)
{
  m_application.changeVisibility(visibility, isUserInitiated);
}

void ApplicationShell::toggleFullscreen(bool isUserInitiated)
{
  m_application.toggleFullscreen(isUserInitiated);
}

void ApplicationShell::setAutoHideCursor(bool on)
{
  m_application.setAutoHideCursor(on);
}

BridgeServices gatherBridgeServices(Application& application, ShellService& shell)
{
  BridgeServices services;
  services.shell = &shell;
  services.power = &PowerComponent::instance();
  services.settings = application.settings();
  services.display = application.display().get();
  if (const auto engine = application.engine())
  {
    services.player = engine.get();
    services.playerReport = engine->report();
  }
  services.updater = application.updater().get();
  services.input = application.inputManager().get();
  services.mediaServer = application.serverManager().get();
  // Later services join here: each is an Application member (one shared_ptr, no QObject parent)
  // with an accessor, read at this point.
  return services;
}

namespace
{
class WebControllerLink : public WebClientLink
{
public:
  explicit WebControllerLink(std::weak_ptr<WebController> controller) : m_controller(std::move(controller)) {}

  bool exists() const override { return !m_controller.expired(); }

  void setClientReady(bool isReady) override
  {
    if (const auto controller = m_controller.lock())
      controller->setClientReady(isReady);
  }

  void setDebugInformation(const QString& systemDebugInfo, const QString& videoDebugInfo) override
  {
    if (const auto controller = m_controller.lock())
      controller->setDebugInformation(systemDebugInfo, videoDebugInfo);
  }

  QWindow* window() const override
  {
    const auto controller = m_controller.lock();
    return controller ? controller->window() : nullptr;
  }

private:
  std::weak_ptr<WebController> m_controller;
};
}  // namespace

std::unique_ptr<WebClientLink> linkToWebController(std::weak_ptr<WebController> controller)
{
  return std::make_unique<WebControllerLink>(std::move(controller));
}
