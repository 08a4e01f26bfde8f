#pragma once
// Helpers shared by the bridge tests: compact JSON of a reply, so that expectations read as the
// page would see them.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <string>

inline std::string json(const QVariantMap& map)
{
  return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).toStdString();
}

inline std::string json(const QJsonObject& object)
{
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

inline QVariantMap parseMap(const char* text)
{
  return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap();
}
