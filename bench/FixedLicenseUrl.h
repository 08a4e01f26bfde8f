#pragma once
// The licence address of a bench's decryption host: one address, given when it is made.
//
// Threads: any; the address never changes.

#include "cdm/LicenseUrlSource.h"

#include <QString>

#include <utility>

class FixedUrl final : public LicenseUrlSource
{
public:
  explicit FixedUrl(QString url) : m_url(std::move(url)) {}
  QString url() const override { return m_url; }
  bool hasUrl() const override { return true; }

private:
  const QString m_url;
};
