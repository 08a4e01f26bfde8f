/*
 * Converts between QVariant and mpv_node in both directions, and wraps libmpv's property and
 * command calls around those conversions. Nodes built here are allocated with malloc and calloc,
 * so freeMpvNode can release them recursively with free. Nodes libmpv fills are read through
 * ReceivedMpvNode and released by libmpv. toMpvNode dispatches on the variant's type and recurses
 * through listNode and mapNode, while fromMpvNode recurses the other way. A failed allocation
 * leaves the node, or the element concerned, at format none.
 */
#include "player/MpvValue.h"

#include "core/Log.h"

#include <QVariantList>
#include <QVariantMap>

#include <cstdlib>
#include <cstring>

namespace
{
// Copies the terminating NUL too, which QByteArray keeps after its data, into malloc'd memory that
// freeMpvNode can free; nullptr when allocation fails.
char* copyUtf8(const QString& text)
{
  const QByteArray utf8 = text.toUtf8();
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(utf8.size()) + 1));
  if (copy)
    std::memcpy(copy, utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
  return copy;
}

mpv_node noneNode()
{
  mpv_node node;
  node.format = MPV_FORMAT_NONE;
  // Zeroing the union gives a defined value; freeMpvNode frees nothing for format none.
  node.u.int64 = 0;
  return node;
}

// A node list of count elements with its value array (and key array for maps), or nullptr.
mpv_node_list* allocateList(int count, bool withKeys)
{
  auto* list = static_cast<mpv_node_list*>(std::calloc(1, sizeof(mpv_node_list)));
  if (!list)
    return nullptr;
  // At least one slot is allocated: calloc of zero may return nullptr, which would read as a
  // failure for an empty list or map.
  const size_t slots = count > 0 ? static_cast<size_t>(count) : 1;
  list->values = static_cast<mpv_node*>(std::calloc(slots, sizeof(mpv_node)));
  list->keys = withKeys ? static_cast<char**>(std::calloc(slots, sizeof(char*))) : nullptr;
  // On a partial failure everything allocated so far is released; free of nullptr does nothing.
  if (!list->values || (withKeys && !list->keys))
  {
    std::free(list->values);
    std::free(list->keys);
    std::free(list);
    return nullptr;
  }
  return list;
}

mpv_node listNode(const QVariantList& items)
{
  mpv_node node = noneNode();
  mpv_node_list* list = allocateList(static_cast<int>(items.size()), false);
  if (!list)
    return node;
  for (const QVariant& item : items)
    list->values[list->num++] = toMpvNode(item);
  node.format = MPV_FORMAT_NODE_ARRAY;
  node.u.list = list;
  return node;
}

mpv_node mapNode(const QVariantMap& items)
{
  mpv_node node = noneNode();
  mpv_node_list* list = allocateList(static_cast<int>(items.size()), true);
  if (!list)
    return node;
  // The node is made a map before any key is copied. If a copy fails, freeMpvNode can then release
  // the entries filled so far, counted by num, and the node comes back as none.
  node.format = MPV_FORMAT_NODE_MAP;
  node.u.list = list;
  for (auto it = items.cbegin(); it != items.cend(); ++it)
  {
    char* key = copyUtf8(it.key());
    if (!key)
    {
      freeMpvNode(node);
      return node;
    }
    // num is raised only after both key and value are set under the same index, so freeMpvNode
    // frees exactly the filled entries.
    list->keys[list->num] = key;
    list->values[list->num] = toMpvNode(it.value());
    ++list->num;
  }
  return node;
}
}  // namespace

mpv_node toMpvNode(const QVariant& value)
{
  mpv_node node = noneNode();
  // Scalars are matched by exact type first, before the broader convertibility checks below.
  switch (value.userType())
  {
    case QMetaType::QString:
      if (char* text = copyUtf8(value.toString()))
      {
        node.format = MPV_FORMAT_STRING;
        node.u.string = text;
      }
      return node;
    case QMetaType::Bool:
      node.format = MPV_FORMAT_FLAG;
      node.u.flag = value.toBool() ? 1 : 0;
      return node;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      node.format = MPV_FORMAT_INT64;
      node.u.int64 = value.toLongLong();
      return node;
    case QMetaType::Double:
      node.format = MPV_FORMAT_DOUBLE;
      node.u.double_ = value.toDouble();
      return node;
    default:
      break;
  }
  // Lists are tried before maps, so a variant convertible to both becomes an array.
  if (value.canConvert<QVariantList>())
    return listNode(value.toList());
  if (value.canConvert<QVariantMap>())
    return mapNode(value.toMap());
  return node;
}

void freeMpvNode(mpv_node& node)
{
  switch (node.format)
  {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
      std::free(node.u.string);
      break;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP:
      if (mpv_node_list* list = node.u.list)
      {
        for (int i = 0; i < list->num; ++i)
        {
          freeMpvNode(list->values[i]);
          if (list->keys)
            std::free(list->keys[i]);
        }
        std::free(list->values);
        std::free(list->keys);
        std::free(list);
      }
      break;
    default:
      break;
  }
  // Resetting to none after freeing makes a second call on the same node free nothing.
  node = noneNode();
}

QVariant fromMpvNode(const mpv_node& node)
{
  switch (node.format)
  {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
      return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
      return node.u.flag != 0;
    case MPV_FORMAT_INT64:
      return static_cast<qlonglong>(node.u.int64);
    case MPV_FORMAT_DOUBLE:
      return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY:
    {
      QVariantList list;
      list.reserve(node.u.list->num);
      for (int i = 0; i < node.u.list->num; ++i)
        list.append(fromMpvNode(node.u.list->values[i]));
      return list;
    }
    case MPV_FORMAT_NODE_MAP:
    {
      QVariantMap map;
      // QVariantMap is ordered by key, so libmpv's order of the entries is not kept.
      for (int i = 0; i < node.u.list->num; ++i)
        map.insert(QString::fromUtf8(node.u.list->keys[i]), fromMpvNode(node.u.list->values[i]));
      return map;
    }
    default:
      return QVariant();
  }
}

QVariant fromMpvEventProperty(const mpv_event_property& property)
{
  switch (property.format)
  {
    case MPV_FORMAT_FLAG:
      // data points to the value in the format the property was observed with; a flag arrives as
      // an int.
      return *static_cast<const int*>(property.data) != 0;
    case MPV_FORMAT_INT64:
      return static_cast<qlonglong>(*static_cast<const int64_t*>(property.data));
    case MPV_FORMAT_DOUBLE:
      return *static_cast<const double*>(property.data);
    case MPV_FORMAT_NODE:
      return fromMpvNode(*static_cast<const mpv_node*>(property.data));
    default:
      return QVariant();
  }
}

std::optional<QVariant> mpvGetProperty(mpv_handle* handle, const QString& name)
{
  // A node libmpv fills must be released by libmpv, which ReceivedMpvNode does on both returns.
  ReceivedMpvNode node;
  // The UTF-8 temporary lives until the end of the full expression, so the pointer stays valid
  // across the call.
  if (libmpv().mpv_get_property(handle, name.toUtf8().constData(), MPV_FORMAT_NODE, node.get()) < 0)
    return std::nullopt;
  return fromMpvNode(*node.get());
}

QVariant mpvGetPropertyOr(mpv_handle* handle, const QString& name, const QVariant& fallback)
{
  // Only a failed read gives the fallback; a property whose node is none gives an invalid variant.
  return mpvGetProperty(handle, name).value_or(fallback);
}

int mpvSetProperty(mpv_handle* handle, const QString& name, const QVariant& value)
{
  ScopedLogContext context("MPVEngine");
  BuiltMpvNode node(value);
  const int code = libmpv().mpv_set_property(handle, name.toUtf8().constData(), MPV_FORMAT_NODE, node.get());
  // Any nonzero code counts as a failure and is passed back unchanged.
  if (code != 0)
  {
    logWarning("There was an error trying to set property '%s' to '%s'", name, value.toString());
    return code;
  }
  logDebug("Property '%s' set to '%s'", name, value.toString());
  return 0;
}

int mpvCommand(mpv_handle* handle, const QVariant& args, QVariant* result)
{
  BuiltMpvNode command(args);
  ReceivedMpvNode answer;
  const int code = libmpv().mpv_command_node(handle, command.get(), answer.get());
  if (result)
    *result = code < 0 ? QVariant() : fromMpvNode(*answer.get());
  return code;
}

int mpvCommandString(mpv_handle* handle, const QString& text)
{
  // The text goes to libmpv as one string for libmpv itself to split, unlike the word lists of
  // mpvCommand.
  return libmpv().mpv_command_string(handle, text.toUtf8().constData());
}
