#pragma once
// "display": the current display mode, and the refresh rate whenever the display policy
// reports a new one.
//
// Threads: GUI thread. The service is read afresh on every call; nothing is cached.

#include "bridge/BridgeServices.h"
#include "bridge/Connector.h"

class DisplayConnector : public Connector
{
  Q_OBJECT
public:
  explicit DisplayConnector(DisplayService* display, QObject* parent = nullptr);

Q_SIGNALS:
  void refreshRateChanged(double refreshRate);

private:
  void onRefreshRateChanged(double refreshRate);

  QPointer<DisplayService> m_display;
};
