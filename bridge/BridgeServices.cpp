/*
 * Builds the services the bridge gets: a process-wide default set, refined from the running
 * application when there is one. forProgram copies that default and, only if an application
 * exists, overwrites its application, power and settings entries, and the web controller too when
 * the controllers header was found at build time.
 */
#include "bridge/BridgeServices.h"

#include "app/Application.h"
#if __has_include("app/Controllers.h")
#include "app/Controllers.h"
#include "app/WebController.h"
#define DORV_HAVE_VIEWS 1
#endif
#include "app/PowerComponent.h"
#include "bridge/SimpleConnector.h"
#include "core/Settings.h"

BridgeServices& BridgeServices::current()
{
  static BridgeServices services;
  return services;
}

BridgeServices BridgeServices::forProgram()
{
  // A copy, so the entries set below never change what current() returns.
  BridgeServices services = current();
  if (Application* application = Application::instance())
  {
    services.application = application;
    services.power = &PowerComponent::instance();
    services.settings = application->settings();
#ifdef DORV_HAVE_VIEWS
    // Asked while the web controller loads: the registry answers the one being loaded.
    if (const auto controllers = application->controllers())
      services.webController = controllers->webController();
#endif
  }
  return services;
}
