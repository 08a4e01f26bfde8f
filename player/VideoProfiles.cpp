/*
 * Builds the profile table by turning a column-per-profile matrix into records: column i of
 * optionRows becomes one VideoProfile holding every row's option with that column's value, with
 * the id and description from profileNames[i]. The vector lives in a function-local static, so it
 * is built on the first call only, with initialisation synchronised by the language, and read
 * afterwards. findVideoProfile scans that vector linearly by id.
 */
#include "player/VideoProfiles.h"

#include <algorithm>
#include <iterator>

namespace
{
// Sizes both profileNames and each row's values array, so adding a profile means adding a name and
// one more value to every row.
constexpr int profileCount = 8;

struct ProfileName
{
  const char* id;
  const char* description;
};

// clang-format off
constexpr ProfileName profileNames[profileCount] = {
  {"dorv-low-quality-angle", "Low Quality (ANGLE Renderer)"},
  {"dorv-low-quality", "Low Quality"},
  {"dorv-normal-quality-angle", "Normal Quality (ANGLE Renderer)"},
  {"dorv-normal-quality", "Normal Quality"},
  {"dorv-high-quality", "High Quality"},
  {"dorv-maximum-quality", "Maximum Quality"},
  {"dorv-ultra-quality", "Ultra Quality"},
  {"dorv-hurt-gpu-quality", "Make My GPU Hurt"},
};
// clang-format on

struct OptionRow
{
  const char* option;
  const char* values[profileCount];  // one per profile, in the order of profileNames
};

// One option per row; the columns are low-angle, low, normal-angle, normal, high, maximum, ultra
// and hurt-gpu. "glsl-shaders" separates its files with ';'.
// clang-format off
constexpr OptionRow optionRows[] = {
  {"scale",               {"bilinear", "bilinear", "spline36", "spline36", "spline36", "ewa_lanczossharp", "haasnsoft", "ewa_lanczos"}},
  {"cscale",              {"bilinear", "bilinear", "spline36", "spline36", "spline36", "ewa_lanczossharp", "mitchell", "mitchell"}},
  {"dscale",              {"bilinear", "bilinear", "spline36", "spline36", "mitchell", "ewa_lanczossharp", "ewa_lanczossharp", "mitchell"}},
  {"dither-depth",        {"no", "no", "no", "no", "auto", "auto", "auto", "auto"}},
  {"correct-downscaling", {"no", "no", "no", "no", "yes", "yes", "yes", "yes"}},
  {"linear-downscaling",  {"no", "no", "no", "no", "yes", "yes", "yes", "no"}},
  {"sigmoid-upscaling",   {"no", "no", "no", "no", "yes", "yes", "yes", "yes"}},
  {"deband",              {"no", "no", "no", "no", "yes", "yes", "yes", "yes"}},
  {"deband-iterations",   {"1", "1", "1", "1", "1", "1", "2", "4"}},
  {"deband-threshold",    {"32", "32", "32", "32", "32", "32", "48", "48"}},
  {"scale-antiring",      {"0", "0", "0", "0", "0", "0", "0.7", "0.7"}},
  {"dscale-antiring",     {"0", "0", "0", "0", "0", "0", "0.7", "0.7"}},
  {"cscale-antiring",     {"0", "0", "0", "0", "0", "0", "0.7", "0.7"}},
  {"glsl-shaders",        {"", "", "", "", "", "", "~~/shaders/SSimSuperRes-mitchell.glsl",
                           "~~/shaders/FSRCNNX_x2_8-0-4-1.glsl;~~/shaders/SSimDownscaler.glsl;~~/shaders/KrigBilateral.glsl"}},
  {"hdr-compute-peak",    {"no", "no", "no", "no", "auto", "auto", "auto", "auto"}},
  {"gpu-context",         {"angle", "d3d11", "angle", "d3d11", "d3d11", "d3d11", "d3d11", "d3d11"}},
};
// clang-format on

std::vector<VideoProfile> buildProfiles()
{
  std::vector<VideoProfile> profiles;
  // Walks columns, not rows, so each profile is finished in one pass and pushed in the order of
  // profileNames, which is the order videoProfiles returns.
  for (int column = 0; column < profileCount; ++column)
  {
    VideoProfile profile{
      QString::fromLatin1(profileNames[column].id), QString::fromLatin1(profileNames[column].description), {}};
    for (const OptionRow& row : optionRows)
      profile.options.emplace(QString::fromLatin1(row.option), QString::fromLatin1(row.values[column]));
    profiles.push_back(std::move(profile));
  }
  return profiles;
}
}  // namespace

const std::vector<VideoProfile>& videoProfiles()
{
  // Built on the first call from any function here; later calls return the same vector.
  static const std::vector<VideoProfile> profiles = buildProfiles();
  return profiles;
}

const VideoProfile* findVideoProfile(const QString& id)
{
  const auto& profiles = videoProfiles();
  const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const VideoProfile& p) { return p.id == id; });
  // The pointer refers into the static vector and stays valid for the rest of the process; an
  // unknown id, the empty one included, gives null.
  return it == profiles.end() ? nullptr : &*it;
}
