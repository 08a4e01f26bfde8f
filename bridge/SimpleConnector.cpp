/*
 * Implements the default get and set by looping over the requested keys or entries and calling the
 * virtual per-attribute methods, whose base versions answer 51 for everything. set checks the
 * map's size first, so an oversized map never reaches setAttribute.
 */
#include "bridge/SimpleConnector.h"

#include "core/Log.h"

QVariantMap SimpleConnector::get(const QStringList& keys)
{
  QVariantMap result;
  ResponseCode overall = ResponseCode::Success;
  for (const QString& key : keys)
  {
    const AttributeResponse answer = getAttribute(key);
    // A failed entry still goes into the result with its own code; only the overall code turns to
    // 1.
    if (answer.code != ResponseCode::Success)
      overall = ResponseCode::PartialFailure;
    result.insert(key, answer.toMap());
  }
  return AttributeResponse(result, overall).toMap();
}

QVariantMap SimpleConnector::set(const QVariantMap& data)
{
  if (const std::optional<QVariantMap> refused = refuseOversized(data))
    return *refused;
  QVariantMap result;
  for (auto it = data.cbegin(); it != data.cend(); ++it)
    result.insert(it.key(), AttributeResponse(setAttribute(it.key(), it.value())).toMap());
  return AttributeResponse(result, ResponseCode::Success).toMap();
}

AttributeResponse SimpleConnector::getAttribute(const QString&)
{
  return AttributeResponse(ResponseCode::UnknownAttribute);
}

ResponseCode SimpleConnector::setAttribute(const QString&, const QVariant&)
{
  return ResponseCode::UnknownAttribute;
}

std::optional<QVariantMap> SimpleConnector::refuseOversized(const QVariantMap& data) const
{
  if (data.size() <= kMaxSetEntries)
    return std::nullopt;
  logWarning("Refused a set of %d entries: at most %d are taken at once", data.size(), kMaxSetEntries);
  // One code answers for the whole reply: e.g. a map of 1025 entries is refused without any of
  // them running, while a map of 1024 runs in full.
  return AttributeResponse(ResponseCode::UnknownAttribute).toMap();
}
