#include "bridge/AttributeResponse.h"

QVariantMap AttributeResponse::toMap() const
{
  // A null value of any type (a null text too) reaches the page as null, not as "".
  return QVariantMap{{QStringLiteral("errorCode"), toInt(code)},
                     {QStringLiteral("result"), value.isNull() ? QVariant() : value}};
}
