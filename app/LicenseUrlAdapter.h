#pragma once
// The decryption host's view of the player's licence-URL store.
//
// Threads: any; the store guards its value.

#include "cdm/LicenseUrlSource.h"

class LicenseUrlAdapter final : public LicenseUrlSource
{
public:
  QString url() const override;
  bool hasUrl() const override;
};
