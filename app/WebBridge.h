#pragma once
// The web bridge's wiring: the application seen as the bridge's shell, the link to the web
// controller, and the one place where the bridge's services are gathered from the application.
//
// Threads: GUI thread only.

#include "bridge/BridgeServices.h"
#include "bridge/ShellService.h"
#include "bridge/WebClientLink.h"

#include <memory>

class Application;
class WebController;

// The application's window state as the system object sees it. Relays the application's three
// signals as its own (direct connections made in the constructor, so a receiver connected to
// the shell hears them at the point in the application's emission where the shell was made).
class ApplicationShell : public ShellService
{
  Q_OBJECT
public:
  // The application must outlive the shell.
  explicit ApplicationShell(Application& application);

  QWindow::Visibility actualVisibility() const override;
  void changeVisibility(QWindow::Visibility visibility, bool isUserInitiated) override;
  void toggleFullscreen(bool isUserInitiated) override;
  void setAutoHideCursor(bool on) override;

private:
  Application& m_application;
};

// The services the bridge reads, taken from the application when the web view loads.
BridgeServices gatherBridgeServices(Application& application, ShellService& shell);

// A link to the web controller that never keeps it alive.
std::unique_ptr<WebClientLink> linkToWebController(std::weak_ptr<WebController> controller);
