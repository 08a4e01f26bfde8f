#include "player/LibMpv.h"

#include "core/Log.h"
#include "core/RuntimeLibrary.h"

#include <QThreadPool>

#include <cstdlib>

namespace
{
const LibMpv* openLibMpv()
{
  // Never closed: the functions stay valid until the process ends.
  static RuntimeLibrary library(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
  static LibMpv functions;
  QString error;
  bool complete = library.open(&error);
#define DORV_LIBMPV_RESOLVE(name) complete = complete && library.resolve(#name, functions.name, &error);
  DORV_LIBMPV_FUNCTIONS(DORV_LIBMPV_RESOLVE)
#undef DORV_LIBMPV_RESOLVE
  if (!complete)
  {
    logError("[Player] Cannot open libmpv: %s", error);
    return nullptr;
  }
  return &functions;
}
}  // namespace

const LibMpv* loadLibMpv()
{
  static const LibMpv* const functions = openLibMpv();
  return functions;
}

void preloadLibMpv()
{
  QThreadPool::globalInstance()->start([] { loadLibMpv(); });
}

const LibMpv& libmpv()
{
  const LibMpv* functions = loadLibMpv();
  if (!functions)
    std::abort();  // a libmpv core exists only once the library is open
  return *functions;
}
