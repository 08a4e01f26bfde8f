#include "bridge/BridgeServices.h"

#include "bridge/SimpleConnector.h"

BridgeServices& BridgeServices::current()
{
  static BridgeServices services;
  return services;
}
