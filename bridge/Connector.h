#pragma once
// A bridge object with a registry of named, typed attributes, and the reply builders that every
// bridge object uses.
//
// Threads: a connector is created, called and destroyed on the GUI thread. The registry is filled
// in the constructor and only read afterwards, so it takes no lock.

#include "bridge/SimpleConnector.h"

#include <QMap>

#include <functional>

struct Attribute
{
  int metaType = 0;  // a value written must convert to this Qt meta-type id
  std::function<AttributeResponse()> getter;
  std::function<ResponseCode(const QVariant&)> setter;
};

class Connector : public SimpleConnector
{
  Q_OBJECT
public:
  using SimpleConnector::SimpleConnector;

  // The reply of get over every registered name, in name order.
  Q_INVOKABLE QVariantMap getAll();

  AttributeResponse getAttribute(const QString& name) override;
  ResponseCode setAttribute(const QString& name, const QVariant& value) override;
  bool hasAttribute(const QString& name) const;

  // {"errorCode": code} plus "result" only when the value is not null.
  static QVariantMap makeResponse(const QVariant& value, ResponseCode code);
  static QVariantMap makeSuccessResponse(const QVariant& value = QVariant());
  static QVariantMap makeErrorResponse(ResponseCode code);

protected:
  // For constructors only. Registering a name again replaces its entry.
  void registerAttribute(const QString& name, int metaType, std::function<AttributeResponse()> getter,
                         std::function<ResponseCode(const QVariant&)> setter);
  // Writing answers 55 and changes nothing.
  void registerReadOnlyAttribute(const QString& name, int metaType, std::function<AttributeResponse()> getter);
  // Reading answers (null, 56).
  void registerWriteOnlyAttribute(const QString& name, int metaType,
                                  std::function<ResponseCode(const QVariant&)> setter);

private:
  QMap<QString, Attribute> m_attributes;
};
