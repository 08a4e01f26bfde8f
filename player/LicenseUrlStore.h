#pragma once
// The licence-server URL of the queued item: written by the queue job on the engine thread,
// read by the decryption host on the media library's demuxing thread.
//
// Threads: any; m_mutex guards m_url. instance() is made on first use (the first queue, on the
// engine thread) and lives until the process ends.

#include <QString>

#include <mutex>

class LicenseUrlStore
{
public:
  static LicenseUrlStore& instance();

  // Logs the URL at Debug, then stores it; an empty URL clears it.
  void setUrl(const QString& url);
  QString url() const;
  bool hasUrl() const;

private:
  LicenseUrlStore() = default;

  mutable std::mutex m_mutex;
  QString m_url;
};
