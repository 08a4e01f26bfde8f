/*
 * Power actions: instance() yields one never-freed platform component. The base class quits the
 * event loop and routes screensaver changes to virtual hooks that do nothing here.
 */
#include "app/PowerComponent.h"

#include "core/Log.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include "app/WinPowerComponent.h"
#endif

PowerComponent& PowerComponent::instance()
{
#ifdef Q_OS_WIN
  static PowerComponent* const component = new WinPowerComponent;
#else
  static PowerComponent* const component = new PowerComponent;
#endif
  return *component;
}

PowerComponent::PowerComponent(QObject* parent) : QObject(parent)
{
}

bool PowerComponent::exit()
{
  // exit returns at once; the event loop ends afterwards.
  QCoreApplication::exit(0);
  return true;
}

void PowerComponent::setScreensaverEnabled(bool enabled)
{
  // Both branches call virtual hooks that are no-ops in this base class.
  if (enabled)
  {
    logDebug("Enabling OS screensaver");
    enableScreensaver();
  }
  else
  {
    logDebug("Disabling OS screensaver");
    disableScreensaver();
  }
}
