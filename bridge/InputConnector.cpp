/*
 * Relays each action list from the input service's hostInput signal to the page's onKeyReceived,
 * logging it first.
 */
#include "bridge/InputConnector.h"

#include "core/Log.h"

InputConnector::InputConnector(InputService* input, QObject* parent) : Connector(parent)
{
  connect(input, &InputService::hostInput, this, &InputConnector::onHostInput);
}

void InputConnector::onHostInput(const QStringList& actions)
{
  logInfo("[InputConnector] Sending actions to UI: %s", actions);
  Q_EMIT onKeyReceived(actions);
}
