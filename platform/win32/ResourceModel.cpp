/*
 * Holds the program module's resources in one process-wide list, each matched by the key text of
 * its type and name. find locates entries and contains checks an address against the list, which
 * lets the resource functions hand out entry addresses as handles. addIconGroup writes both the
 * images and the directory that names them.
 */
#include "platform/win32/ResourceModel.h"

#include <cstring>

namespace win32
{

ResourceModel& ResourceModel::instance()
{
  static ResourceModel* const resources = new ResourceModel;
  return *resources;
}

void ResourceModel::reset()
{
  std::lock_guard lock(m_mutex);
  m_resources.clear();
  m_nextIconId = 1;
}

std::string ResourceModel::key(LPCSTR nameOrType)
{
  // Numbered values become "#" plus the number, so RT_GROUP_ICON becomes "#14"; text is kept as
  // given, so the text "#14" matches the number 14.
  if (IS_INTRESOURCE(nameOrType))
    return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(nameOrType));
  return nameOrType;
}

void ResourceModel::addResource(LPCSTR type, LPCSTR name, std::vector<BYTE> bytes)
{
  std::lock_guard lock(m_mutex);
  m_resources.push_back(Resource{key(type), key(name), std::move(bytes)});
}

void ResourceModel::addIconGroup(const std::string& name, const std::vector<IconImage>& images)
{
  // The header is built outside the lock; ids are taken under it, so groups added from two threads
  // never share an id.
  const GRPICONDIR header{0, 1, WORD(images.size())};
  std::vector<BYTE> directory(sizeof(header) + images.size() * sizeof(GRPICONDIRENTRY));
  std::memcpy(directory.data(), &header, sizeof(header));

  std::lock_guard lock(m_mutex);
  for (std::size_t i = 0; i < images.size(); ++i)
  {
    const IconImage& image = images[i];
    const WORD id = m_nextIconId++;
    // Sizes of 256 or more are stored as 0, the directory's code for 256; colour count and
    // reserved are 0, and planes is 1.
    const GRPICONDIRENTRY entry{BYTE(image.width >= 256 ? 0 : image.width),
                                BYTE(image.height >= 256 ? 0 : image.height),
                                0,
                                0,
                                1,
                                image.bitCount,
                                DWORD(image.bytes.size()),
                                id};
    std::memcpy(directory.data() + sizeof(header) + i * sizeof(entry), &entry, sizeof(entry));
    m_resources.push_back(Resource{key(RT_ICON), key(MAKEINTRESOURCEA(id)), image.bytes});
  }
  m_resources.push_back(Resource{key(RT_GROUP_ICON), name, std::move(directory)});
}

const ResourceModel::Resource* ResourceModel::find(LPCSTR type, LPCSTR name) const
{
  const std::string typeKey = key(type);
  const std::string nameKey = key(name);
  std::lock_guard lock(m_mutex);
  // When a type and name were added twice, the first entry wins.
  for (const Resource& resource : m_resources)
    if (resource.type == typeKey && resource.name == nameKey)
      return &resource;
  return nullptr;
}

bool ResourceModel::contains(const Resource* resource) const
{
  std::lock_guard lock(m_mutex);
  for (const Resource& candidate : m_resources)
    if (&candidate == resource)
      return true;
  return false;
}

}  // namespace win32
