#pragma once
// The answer of one attribute getter: a code and a value (null when there is none).
// A plain value type; any thread.

#include "bridge/ResponseCode.h"

#include <QVariant>
#include <QVariantMap>

struct AttributeResponse
{
  ResponseCode code = ResponseCode::Success;
  QVariant value;

  AttributeResponse() = default;
  AttributeResponse(const QVariant& result, ResponseCode errorCode) : code(errorCode), value(result) {}
  explicit AttributeResponse(ResponseCode errorCode) : code(errorCode) {}

  // {"errorCode": code, "result": value}; both keys always present, a null value stays null.
  QVariantMap toMap() const;
};
