#include "bridge/AttributeResponse.h"

QVariantMap AttributeResponse::toMap() const
{
  return QVariantMap{{QStringLiteral("errorCode"), toInt(code)}, {QStringLiteral("result"), value}};
}
