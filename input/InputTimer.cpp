/*
 * Passes the wrapped QTimer's timeout on as the seam's own timeout signal.
 */
#include "input/InputTimer.h"

QtInputTimer::QtInputTimer(QObject* parent) : InputTimer(parent)
{
  connect(&m_timer, &QTimer::timeout, this, &InputTimer::timeout);
}
