#include "app/WebBridge.h"

#include "app/Application.h"
#include "app/PowerComponent.h"
#include "codecs/TikoServerManager.h"
#include "display/DisplayComponent.h"
#include "input/InputManager.h"
#include "player/MPVEngine.h"
#include "update/UpdateManager.h"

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
