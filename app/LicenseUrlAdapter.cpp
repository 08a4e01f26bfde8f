/*
 * Both queries are forwarded to the process-wide LicenseUrlStore instance.
 */
#include "app/LicenseUrlAdapter.h"

#include "player/LicenseUrlStore.h"

QString LicenseUrlAdapter::url() const
{
  return LicenseUrlStore::instance().url();
}

bool LicenseUrlAdapter::hasUrl() const
{
  return LicenseUrlStore::instance().hasUrl();
}
