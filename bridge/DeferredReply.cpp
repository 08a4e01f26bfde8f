/*
 * Hands out deferred indices from one process-wide atomic counter and wraps an index into the
 * code-3 reply that the page waits on.
 */
#include "bridge/DeferredReply.h"

#include "bridge/AttributeResponse.h"

#include <atomic>

namespace
{
std::atomic<int> deferredCounter{0};
}  // namespace

int takeDeferredIndex()
{
  // Relaxed order is enough here, because only the uniqueness of each value matters.
  return deferredCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

QVariantMap makeDeferredResponse(int index)
{
  const QVariantMap deferred{{QStringLiteral("index"), index}};
  return AttributeResponse(QVariantMap{{QStringLiteral("deferred"), deferred}}, ResponseCode::Deferred).toMap();
}
