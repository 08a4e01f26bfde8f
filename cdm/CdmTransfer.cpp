#include "cdm/CdmTransfer.h"

#include "core/ReplyGuard.h"

#include <QNetworkReply>

CdmTransfer::CdmTransfer(GuardedReply& reply, qint64 maxBytes, Sink sink)
  : m_reply(reply), m_maxBytes(maxBytes), m_sink(std::move(sink))
{
  QObject::connect(&reply, &GuardedReply::readyRead, &m_context, [this] { take(); });
}

QString CdmTransfer::refusal() const
{
  return m_reply.refusal().isEmpty() ? m_state.refusal : m_reply.refusal();
}

void CdmTransfer::finish()
{
  take();
}

void CdmTransfer::take()
{
  QNetworkReply& reply = m_reply.reply();
  // An aborted reply is closed; reading it would only warn.
  if (!reply.isOpen() || !refusal().isEmpty() || m_state.sinkFailed)
    return;
  const QByteArray piece = reply.readAll();
  if (piece.isEmpty())
    return;
  // Counted here as well as by the guard, whose count follows the reply's progress signal and may
  // trail what has already been read.
  m_state.received += piece.size();
  if (m_state.received > m_maxBytes)
  {
    m_state.refusal = QStringLiteral("body is over the limit of %1 bytes").arg(m_maxBytes);
    reply.abort();
    return;
  }
  if (!m_sink(piece))
  {
    m_state.sinkFailed = true;
    reply.abort();
  }
}
