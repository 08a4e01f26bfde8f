#include "cdm/CdmTransfer.h"

#include "core/ReplyGuard.h"

#include <QNetworkReply>
#include <QNetworkRequest>

CdmTransfer::CdmTransfer(QNetworkReply& reply, qint64 maxBytes, Sink sink)
  : m_reply(reply), m_maxBytes(maxBytes), m_sink(std::move(sink))
{
  guardReply(&reply, maxBytes, [state = m_state](const QString& why) {
    if (state->refusal.isEmpty())
      state->refusal = why;
  });
  QObject::connect(&reply, &QNetworkReply::readyRead, &m_context, [this] { take(); });
}

void CdmTransfer::finish()
{
  take();
}

void CdmTransfer::take()
{
  // An aborted reply is closed; reading it would only warn.
  if (!m_reply.isOpen() || !m_state->refusal.isEmpty() || m_state->sinkFailed)
    return;
  const QByteArray piece = m_reply.readAll();
  if (piece.isEmpty())
    return;
  // Counted here as well as by the guard, whose count follows Qt's progress signal and may
  // trail what has already been read.
  m_state->received += piece.size();
  if (m_state->received > m_maxBytes)
  {
    m_state->refusal = QStringLiteral("body is over the limit of %1 bytes").arg(m_maxBytes);
    m_reply.abort();
    return;
  }
  if (!m_sink(piece))
  {
    m_state->sinkFailed = true;
    m_reply.abort();
  }
}
