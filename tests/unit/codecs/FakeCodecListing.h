#pragma once
// A codec listing that reports what the test tells it: drivers are kept in a deque, so each keeps
// its handle (its address) for the life of the listing, as FFmpeg's records do.

#include "codecs/CodecListing.h"

#include <deque>

class FakeCodecListing : public CodecListing
{
public:
  void report(CodecType type, const QString& codec, const QString& name)
  {
    CodecDriver driver;
    driver.type = type;
    driver.codec = codec;
    driver.library = driver.driver = name;
    driver.present = true;
    m_drivers.push_back(driver);
  }

  void list(std::vector<const void*>& handles) const override
  {
    handles.clear();
    for (const CodecDriver& driver : m_drivers)
      handles.push_back(&driver);
  }
  std::optional<CodecDriver> describe(const void* handle) const override
  {
    return *static_cast<const CodecDriver*>(handle);
  }

private:
  std::deque<CodecDriver> m_drivers;
};
