/*
 * Makes the WebClientLink that the system connector is given. With the web controller's header in
 * the tree, linkToWebController returns a link that holds only a weak pointer: each call locks it
 * for that call alone, and once the controller has gone the call does nothing or answers null.
 * Without the header it returns a link that reports no controller and ignores every call.
 */
#include "bridge/WebClientLink.h"

// Until the views are in the tree there is no web controller to link to.
#if __has_include("app/WebController.h")
#include "app/WebController.h"
#define DORV_HAVE_VIEWS 1
#endif

#ifdef DORV_HAVE_VIEWS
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
    // The locked pointer is dropped on return, so nothing here keeps the returned window's
    // controller alive.
    return controller ? controller->window() : nullptr;
  }

private:
  std::weak_ptr<WebController> m_controller;
};
}  // namespace

std::unique_ptr<WebClientLink> linkToWebController(const std::weak_ptr<WebController>& controller)
{
  return std::make_unique<WebControllerLink>(controller);
}
#else
namespace
{
class NoWebController : public WebClientLink
{
public:
  bool exists() const override { return false; }
  void setClientReady(bool) override {}
  void setDebugInformation(const QString&, const QString&) override {}
  QWindow* window() const override { return nullptr; }
};
}  // namespace

std::unique_ptr<WebClientLink> linkToWebController(const std::weak_ptr<WebController>&)
{
  return std::make_unique<NoWebController>();
}
#endif
