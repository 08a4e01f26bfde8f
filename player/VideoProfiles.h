#pragma once
// The rendering-quality profiles the page offers: each a set of libmpv options, applied by name.
// The table is built once, on first use, and only read afterwards (any thread).

#include <QString>

#include <map>
#include <vector>

struct VideoProfile
{
  QString id;
  QString description;
  std::map<QString, QString> options;  // libmpv option -> value, in ascending name order
};

// The eight profiles, in the order the page lists them.
const std::vector<VideoProfile>& videoProfiles();
// The profile with the id, or null.
const VideoProfile* findVideoProfile(const QString& id);
