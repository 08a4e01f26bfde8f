#pragma once
// What the system connector uses of the web controller. app/ implements it over a weak reference:
// the connector never keeps the controller alive, and every use first asks whether it still
// exists.
//
// Threads: GUI thread only.

#include <QString>

class QWindow;

class WebClientLink
{
public:
  virtual ~WebClientLink() = default;

  virtual bool exists() const = 0;
  virtual void setClientReady(bool isReady) = 0;
  virtual void setDebugInformation(const QString& systemDebugInfo, const QString& videoDebugInfo) = 0;
  // The web window, or null.
  virtual QWindow* window() const = 0;
};
