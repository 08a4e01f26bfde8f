#pragma once
// The bridge between Qt variants and libmpv's generic value, the node, and the small wrappers
// through which the player reads and writes libmpv properties and runs commands.
//
// Ownership: a node built from a variant (toMpvNode) is the builder's and is freed with
// freeMpvNode; a node that libmpv fills (property reads, command results) is freed with
// mpv_free_node_contents. The two are never mixed. BuiltMpvNode and ReceivedMpvNode hold one node
// each and free it their way on every path.
//
// Threads: pure functions; the wrappers may be called from any thread, as libmpv's client API
// allows for one handle.

#include "player/LibMpv.h"

#include <mpv/client.h>

#include <QString>
#include <QVariant>

#include <optional>

// A node for the variant: strings, bools, integers, doubles, lists and maps; anything else
// (a float, an invalid variant, a byte array) gives a node of format none.
mpv_node toMpvNode(const QVariant& value);
// Frees what toMpvNode allocated, recursively; the node's format is none afterwards.
void freeMpvNode(mpv_node& node);

// The variant for a node: strings, flags, integers, doubles, arrays and maps (of two equal keys
// the later value wins); any other format gives an invalid variant.
QVariant fromMpvNode(const mpv_node& node);
// The value of a property-change event by its format; none gives an invalid variant.
QVariant fromMpvEventProperty(const mpv_event_property& property);

// A node built from a variant, freed with freeMpvNode when it goes.
class BuiltMpvNode
{
public:
  explicit BuiltMpvNode(const QVariant& value) : m_node(toMpvNode(value)) {}
  ~BuiltMpvNode() { freeMpvNode(m_node); }
  BuiltMpvNode(const BuiltMpvNode&) = delete;
  BuiltMpvNode& operator=(const BuiltMpvNode&) = delete;

  mpv_node* get() { return &m_node; }

private:
  mpv_node m_node;
};

// A node for libmpv to fill, freed with mpv_free_node_contents when it goes (a node libmpv left
// at format none holds nothing to free).
class ReceivedMpvNode
{
public:
  ReceivedMpvNode() { m_node.format = MPV_FORMAT_NONE; }
  ~ReceivedMpvNode() { libmpv().mpv_free_node_contents(&m_node); }
  ReceivedMpvNode(const ReceivedMpvNode&) = delete;
  ReceivedMpvNode& operator=(const ReceivedMpvNode&) = delete;

  mpv_node* get() { return &m_node; }

private:
  mpv_node m_node{};
};

// The property's value, or nothing when libmpv answers an error.
std::optional<QVariant> mpvGetProperty(mpv_handle* handle, const QString& name);
QVariant mpvGetPropertyOr(mpv_handle* handle, const QString& name, const QVariant& fallback);
// Writes the value as a node; logs the outcome (Warning on failure, Debug on success) and answers
// libmpv's code (0 on success).
int mpvSetProperty(mpv_handle* handle, const QString& name, const QVariant& value);
// Runs a node command (as a rule a list: name, arguments, and for loadfile a map of options).
// result, when given, receives the converted result, or an invalid variant on failure.
int mpvCommand(mpv_handle* handle, const QVariant& args, QVariant* result = nullptr);
// Runs a command string.
int mpvCommandString(mpv_handle* handle, const QString& text);
