#pragma once
// The one place where the bridge's services are gathered from the application. The ports that the
// bridge and the subsystems own are adapted in files of their own beside it: ApplicationShell,
// WebControllerLink, PlayerCodecs, LicenseUrlAdapter.
//
// Threads: GUI thread only.

#include "bridge/BridgeServices.h"
#include "bridge/ShellService.h"

class Application;

// The services the bridge reads, taken from the application when the web view loads.
BridgeServices gatherBridgeServices(Application& application, ShellService& shell);
