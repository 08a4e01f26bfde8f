/*
 * Looks up named attributes in a registry filled by the register methods and runs their getter or
 * setter, answering UnknownAttribute for names never registered. The reply builders turn a value
 * and a code into the map the page receives.
 */
#include "bridge/Connector.h"

QVariantMap Connector::getAll()
{
  // Passes every registered name to get, in the QMap's sorted key order.
  return get(m_attributes.keys());
}

AttributeResponse Connector::getAttribute(const QString& name)
{
  const auto it = m_attributes.constFind(name);
  if (it == m_attributes.cend())
    return AttributeResponse(ResponseCode::UnknownAttribute);
  return it->getter();
}

ResponseCode Connector::setAttribute(const QString& name, const QVariant& value)
{
  const auto it = m_attributes.constFind(name);
  if (it == m_attributes.cend())
    return ResponseCode::UnknownAttribute;
  if (!value.canConvert(it->metaType))
    return ResponseCode::InvalidType;
  // The setter gets the value as it came; converting is its own business.
  return it->setter(value);
}

bool Connector::hasAttribute(const QString& name) const
{
  return m_attributes.contains(name);
}

QVariantMap Connector::makeResponse(const QVariant& value, ResponseCode code)
{
  QVariantMap reply{{QStringLiteral("errorCode"), toInt(code)}};
  // Unlike AttributeResponse::toMap, a null value leaves the "result" key out entirely.
  if (!value.isNull())
    reply.insert(QStringLiteral("result"), value);
  return reply;
}

QVariantMap Connector::makeSuccessResponse(const QVariant& value)
{
  return makeResponse(value, ResponseCode::Success);
}

QVariantMap Connector::makeErrorResponse(ResponseCode code)
{
  return makeResponse(QVariant(), code);
}

void Connector::registerAttribute(const QString& name, int metaType, std::function<AttributeResponse()> getter,
                                  std::function<ResponseCode(const QVariant&)> setter)
{
  m_attributes.insert(name, Attribute{metaType, std::move(getter), std::move(setter)});
}

void Connector::registerReadOnlyAttribute(const QString& name, int metaType, std::function<AttributeResponse()> getter)
{
  // setAttribute's type check runs first, so a value of the wrong type answers InvalidType, not
  // AttributeReadOnly.
  registerAttribute(name, metaType, std::move(getter), [](const QVariant&) { return ResponseCode::AttributeReadOnly; });
}

void Connector::registerWriteOnlyAttribute(const QString& name, int metaType,
                                           std::function<ResponseCode(const QVariant&)> setter)
{
  registerAttribute(
    name, metaType, [] { return AttributeResponse(ResponseCode::AttributeWriteOnly); }, std::move(setter));
}
