/*
 * Keeps a copy of the last registered callback record under a mutex. Reads return a copy, so
 * nobody holds the lock while calling a callback.
 */
#include "platform/medialib/DecryptionCallbacks.h"

#include <mutex>

namespace
{
std::mutex g_callbacksMutex;
DecryptionCallbacks g_callbacks{};  // guarded by g_callbacksMutex
}  // namespace

extern "C" void avformat_set_decryption_callbacks(const DecryptionCallbacks* callbacks)
{
  const std::lock_guard lock(g_callbacksMutex);
  // Null resets all three pointers to null.
  g_callbacks = callbacks ? *callbacks : DecryptionCallbacks{};
}

DecryptionCallbacks medialib::registeredDecryptionCallbacks()
{
  const std::lock_guard lock(g_callbacksMutex);
  return g_callbacks;
}
