/*
 * Adapts the web controller to the bridge's WebClientLink port through a weak pointer: each call
 * locks it first, so calls after the controller is gone do nothing and window() gives null.
 */
#include "app/WebControllerLink.h"

#include "app/WebController.h"

namespace
{
class WebControllerLink : public WebClientLink
{
public:
  explicit WebControllerLink(std::weak_ptr<WebController> controller) : m_controller(std::move(controller)) {}

  // True until the controller's last shared owner lets it go; the link itself may outlive it.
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
