/*
 * Counts the calls to av_set_needs_rescan in a process-wide atomic. Relaxed order is enough
 * because only the count is ever read.
 */
#include "platform/medialib/CodecRescan.h"

#include <atomic>

namespace
{
std::atomic<unsigned long> g_rescans{0};
}  // namespace

extern "C" void av_set_needs_rescan(void)
{
  g_rescans.fetch_add(1, std::memory_order_relaxed);
}

unsigned long medialib::rescanCount()
{
  return g_rescans.load(std::memory_order_relaxed);
}
