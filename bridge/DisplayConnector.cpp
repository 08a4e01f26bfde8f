#include "bridge/DisplayConnector.h"

#include "core/Log.h"

DisplayConnector::DisplayConnector(DisplayService* display, QObject* parent) : Connector(parent), m_display(display)
{
  connect(display, &DisplayService::refreshRateChanged, this, &DisplayConnector::onRefreshRateChanged);

  registerReadOnlyAttribute(QStringLiteral("currentDisplayMode"), QMetaType::QVariantMap, [this] {
    // Without the display policy the mode is not known: an empty map, as before any display is.
    return AttributeResponse(m_display ? m_display->currentModeInfo() : QVariantMap(), ResponseCode::Success);
  });
}

void DisplayConnector::onRefreshRateChanged(double refreshRate)
{
  logInfo("[DisplayConnector] Refresh rate is %fHz", refreshRate);
  Q_EMIT refreshRateChanged(refreshRate);
}
