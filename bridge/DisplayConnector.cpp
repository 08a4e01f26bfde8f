#include "bridge/DisplayConnector.h"

#include "core/Log.h"

DisplayConnector::DisplayConnector(DisplayService* display, QObject* parent) : Connector(parent), m_display(display)
{
  connect(display, &DisplayService::refreshRateChanged, this, &DisplayConnector::onRefreshRateChanged);

  registerReadOnlyAttribute("currentDisplayMode", QMetaType::QVariantMap, [this] {
    if (!m_display)
      return AttributeResponse(ResponseCode::AttributeReadFailed);
    return AttributeResponse(m_display->currentModeInfo(), ResponseCode::Success);
  });
}

void DisplayConnector::onRefreshRateChanged(double refreshRate)
{
  logInfo("[DisplayConnector] Refresh rate is %fHz", refreshRate);
  Q_EMIT refreshRateChanged(refreshRate);
}
