#pragma once
// A page's side of a web channel, for tests: a transport that keeps every message the channel
// sends, and calls by method name that answer the JSON the page would receive.

#include <QJsonArray>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

class TestTransport : public QWebChannelAbstractTransport
{
public:
  void sendMessage(const QJsonObject& message) override { sent.append(message); }
  void receive(const QJsonObject& message) { Q_EMIT messageReceived(message, this); }

  QList<QJsonObject> sent;
};

class WebChannelClient
{
public:
  explicit WebChannelClient(QWebChannel& channel)
  {
    channel.connectTo(&transport);
    const QJsonObject reply = call({{"type", 3}});
    objects = reply.value("data").toObject();
  }

  // The method's index as the channel published it, or -1.
  int methodIndex(const QString& object, const QString& method) const
  {
    for (const QJsonValue& entry : objects.value(object).toObject().value("methods").toArray())
      if (entry.toArray().at(0).toString() == method)
        return entry.toArray().at(1).toInt();
    return -1;
  }

  int signalIndex(const QString& object, const QString& signal) const
  {
    for (const QJsonValue& entry : objects.value(object).toObject().value("signals").toArray())
      if (entry.toArray().at(0).toString() == signal)
        return entry.toArray().at(1).toInt();
    return -1;
  }

  // Invokes the method and answers the "data" of the channel's response.
  QJsonValue invoke(const QString& object, const QString& method, const QJsonArray& args = {})
  {
    const int index = methodIndex(object, method);
    if (index < 0)
      return QJsonValue(QStringLiteral("<no method %1.%2>").arg(object, method));
    return call({{"type", 6}, {"object", object}, {"method", index}, {"args", args}}).value("data");
  }

  void connectSignal(const QString& object, const QString& signal)
  {
    transport.receive({{"type", 7}, {"object", object}, {"signal", signalIndex(object, signal)}});
  }

  // Signal messages ({"type": 1, ...}) received since the last call, as [object, signal index, args].
  QList<QJsonObject> takeSignals()
  {
    QList<QJsonObject> found;
    for (; m_signalCursor < transport.sent.size(); ++m_signalCursor)
      if (transport.sent[m_signalCursor].value("type").toInt() == 1)
        found.append(transport.sent[m_signalCursor]);
    return found;
  }

  TestTransport transport;
  QJsonObject objects;

private:
  QJsonObject call(QJsonObject message)
  {
    message.insert("id", ++m_id);
    const int from = transport.sent.size();
    transport.receive(message);
    for (int i = from; i < transport.sent.size(); ++i)
      if (transport.sent[i].value("type").toInt() == 10 && transport.sent[i].value("id").toInt() == m_id)
        return transport.sent[i];
    return {};
  }

  int m_id = 0;
  int m_signalCursor = 0;
};
