/*
 * Keeps one URL that any thread may read or replace; each access holds m_mutex, and instance()
 * builds the single store on first use.
 */
#include "player/LicenseUrlStore.h"

#include "core/Log.h"

LicenseUrlStore& LicenseUrlStore::instance()
{
  // Allocated once and never deleted, so the store outlives every caller.
  static LicenseUrlStore* store = new LicenseUrlStore;
  return *store;
}

void LicenseUrlStore::setUrl(const QString& url)
{
  logDebug("[Widevine] Updated URL: %s.", url);
  std::lock_guard lock(m_mutex);
  m_url = url;
}

QString LicenseUrlStore::url() const
{
  std::lock_guard lock(m_mutex);
  return m_url;
}

bool LicenseUrlStore::hasUrl() const
{
  std::lock_guard lock(m_mutex);
  return !m_url.isEmpty();
}
