// The resource functions of Resources.h over ResourceModel.

#include "platform/win32/ResourceModel.h"
#include "platform/win32/Resources.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using win32::ResourceModel;

namespace
{

// The program module, as GetModuleHandleA(nullptr) answers it.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(0x400000);
// Used when a desired width or height is 0 or negative.
constexpr int kDefaultIconSize = 32;

ResourceModel& model()
{
  return ResourceModel::instance();
}

bool isProgramModule(HMODULE module)
{
  // Null also stands for the program module; any other module is rejected.
  return !module || module == kProgramModule;
}

const ResourceModel::Resource* resourceOf(HRSRC handle)
{
  // An HRSRC is the address of a model entry; it is accepted only while that entry is still in the
  // table, so handles go stale after reset.
  const auto* resource = reinterpret_cast<const ResourceModel::Resource*>(handle);
  return model().contains(resource) ? resource : nullptr;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
  if (!isProgramModule(module) || !name || !type)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ResourceModel::Resource* resource = model().find(type, name);
  if (!resource)
  {
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<ResourceModel::Resource*>(resource));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
  const ResourceModel::Resource* found = isProgramModule(module) ? resourceOf(resource) : nullptr;
  if (!found)
  {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Points at the resource's own bytes, not a copy, which stay valid until reset; LockResource
  // passes the pointer through.
  return const_cast<BYTE*>(found->bytes.data());
}

void* LockResource(HGLOBAL resourceData)
{
  return resourceData;
}

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
  const ResourceModel::Resource* found = isProgramModule(module) ? resourceOf(resource) : nullptr;
  if (!found)
  {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return DWORD(found->bytes.size());
}

int LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT flags)
{
  GRPICONDIR header{};
  // Cursor directories are not handled.
  if (!presbits || !fIcon)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memcpy(&header, presbits, sizeof(header));
  if (header.idReserved != 0 || header.idType != 1)
  {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int wantedWidth = cxDesired > 0 ? cxDesired : kDefaultIconSize;
  const int wantedHeight = cyDesired > 0 ? cyDesired : kDefaultIconSize;
  // Monochrome negates the bit count below, so the fewest bits compare highest: 1 bit gives -1,
  // which beats -32.
  const bool monochrome = (flags & LR_MONOCHROME) != 0;

  // Nearest size first; of two equally near, the larger (scaled down rather than up); then the
  // colour depth: the deepest, or the shallowest for a monochrome request.
  int best = 0;
  // Starts at the maximum, so the first entry is always taken.
  long bestDistance = std::numeric_limits<long>::max();
  int bestArea = -1;
  int bestBits = -1;
  for (WORD i = 0; i < header.idCount; ++i)
  {
    GRPICONDIRENTRY entry{};
    std::memcpy(&entry, presbits + sizeof(header) + i * sizeof(entry), sizeof(entry));
    const int width = entry.bWidth ? entry.bWidth : 256;
    const int height = entry.bHeight ? entry.bHeight : 256;
    const long distance = std::labs(long(width - wantedWidth)) + std::labs(long(height - wantedHeight));
    const int area = width * height;
    const int bits = monochrome ? -int(entry.wBitCount) : int(entry.wBitCount);
    // For a wanted 32x32, entries of 16x16 and 48x48 both lie at distance 32, and 48x48 wins on
    // area, 2304 against 256.
    const bool better = distance < bestDistance || (distance == bestDistance && area > bestArea) ||
                        (distance == bestDistance && area == bestArea && bits > bestBits);
    if (better)
    {
      best = entry.nId;
      bestDistance = distance;
      bestArea = area;
      bestBits = bits;
    }
  }
  // 0 for an empty directory, or when the winning entry is numbered 0.
  if (!best)
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return best;
}
