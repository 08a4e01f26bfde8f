#pragma once
// One transfer of the decryption code (version list, module archive, licence): the reply is kept
// to the rules of core/ReplyGuard.h, and its body is taken as it arrives, counted and handed to a
// sink piece by piece, so that no more than the cap and one network read are ever held. The reply
// is aborted when the body passes the cap, when the guard refuses it (a redirect to a refused
// address or down from https, an announced size over the cap) or when the sink refuses a piece;
// an aborted reply is never read again.
//
// Threads: the thread the reply lives on, which also runs the event loop that delivers it; the
// sink runs there, inside the reply's signals. An object lives no longer than its reply.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class GuardedReply;

class CdmTransfer
{
public:
  // Answers false to refuse the piece (and stop the transfer).
  using Sink = std::function<bool(const QByteArray& piece)>;

  // The reply's cap is maxBytes (>= 0); the transfer counts and stops at it too.
  CdmTransfer(GuardedReply& reply, qint64 maxBytes, Sink sink);

  // Takes what is still unread once the reply has finished; nothing when it was aborted.
  void finish();

  // Why the transfer was stopped (the guard's reason or the cap), empty when it was not.
  QString refusal() const;
  // True when the sink refused a piece.
  bool sinkFailed() const { return m_state.sinkFailed; }

private:
  struct State
  {
    QString refusal;
    bool sinkFailed = false;
    qint64 received = 0;
  };

  void take();

  GuardedReply& m_reply;
  const qint64 m_maxBytes;
  const Sink m_sink;
  State m_state;
  QObject m_context;  // ends this object's connections to the reply with it
};
