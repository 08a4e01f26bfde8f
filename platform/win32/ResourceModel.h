#pragma once
// The in-memory resources of the program module behind the functions of Resources.h: resources
// by type and name with their bytes. An icon group is added with its images: the group's
// directory (GRPICONDIR and its entries) as the RT_GROUP_ICON resource and one RT_ICON resource
// per image, numbered from 1 across the groups. Nothing is there until a test adds it.
//
// Threads: any thread; m_mutex guards the table. A resource's bytes stay where they are until
// reset, as loaded resources stay with their module.

#include "platform/win32/Resources.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace win32
{

struct IconImage
{
  int width = 0;  // 1 to 256
  int height = 0;
  WORD bitCount = 32;
  std::vector<BYTE> bytes;  // the image as stored (a bitmap or PNG), copied unchanged
};

class ResourceModel
{
public:
  struct Resource
  {
    std::string type;  // "#3" for RT_ICON, "#14" for RT_GROUP_ICON, or the type's name
    std::string name;  // "#<id>" for a numbered resource
    std::vector<BYTE> bytes;
  };

  static ResourceModel& instance();

  // No resources.
  void reset();
  void addResource(LPCSTR type, LPCSTR name, std::vector<BYTE> bytes);
  void addIconGroup(const std::string& name, const std::vector<IconImage>& images);

  // For the resource functions: the resource or null.
  const Resource* find(LPCSTR type, LPCSTR name) const;
  bool contains(const Resource* resource) const;

  // The key text of a name or type given either way.
  static std::string key(LPCSTR nameOrType);

private:
  ResourceModel() = default;

  mutable std::mutex m_mutex;
  std::list<Resource> m_resources;  // a list: each entry stays where it is
  WORD m_nextIconId = 1;
};

}  // namespace win32
