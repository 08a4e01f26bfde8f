#pragma once
// A bridge object as the page sees it: two public slots, get and set, that read and write named
// attributes and answer reply maps. The defaults know no attribute at all (51); subclasses
// answer from a registry (Connector) or on their own (the player).
//
// Threads: the page's calls arrive on the thread the object lives on (the GUI thread for every
// connector). get and set run the virtual attribute calls on the calling thread; a subclass that
// must work elsewhere overrides them.

#include "bridge/AttributeResponse.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class SimpleConnector : public QObject
{
  Q_OBJECT
public:
  explicit SimpleConnector(QObject* parent = nullptr) : QObject(parent) {}

public Q_SLOTS:
  // {"errorCode": 0, or 1 when any entry failed, "result": {key: {"errorCode", "result"}}}.
  // Every key is asked in list order; a key listed twice is asked twice and the later answer kept.
  virtual QVariantMap get(const QStringList& keys);
  // {"errorCode": 0, "result": {key: {"errorCode": code, "result": null}}}, keys in map order.
  // The overall code stays 0: the page reads the entries. A map of more than kMaxSetEntries
  // entries is refused whole (see refuseOversized).
  virtual QVariantMap set(const QVariantMap& data);

public:
  virtual AttributeResponse getAttribute(const QString& name);
  virtual ResponseCode setAttribute(const QString& name, const QVariant& value);

  // The most entries one set runs. Every entry costs a call and a reply entry; no page writes
  // anywhere near this many at once.
  static constexpr int kMaxSetEntries = 1024;

protected:
  // A map over kMaxSetEntries: its refusal, {"errorCode": 51, "result": null}, logged once, or
  // nothing when the map may be run. Cheap: no entry is looked at, so a caller that hands the map
  // to another thread checks it before the copy.
  std::optional<QVariantMap> refuseOversized(const QVariantMap& data) const;
};
