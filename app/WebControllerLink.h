#pragma once
// The web controller as the system object sees it: the bridge's web-client port, adapted.
//
// Threads: GUI thread only.

#include "bridge/WebClientLink.h"

#include <memory>

class WebController;

// A link to the web controller that never keeps it alive.
std::unique_ptr<WebClientLink> linkToWebController(std::weak_ptr<WebController> controller);
