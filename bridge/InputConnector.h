#pragma once
// "input": hands the input manager's action lists to the page, unchanged and in order.
//
// Threads: GUI thread.

#include "bridge/BridgeServices.h"
#include "bridge/Connector.h"

class InputConnector : public Connector
{
  Q_OBJECT
public:
  explicit InputConnector(InputService* input, QObject* parent = nullptr);

Q_SIGNALS:
  void onKeyReceived(const QStringList& keys);

private:
  void onHostInput(const QStringList& actions);
};
