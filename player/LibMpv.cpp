#include "player/LibMpv.h"

#include "core/RuntimeLibrary.h"

#include <QThreadPool>

#include <cstdlib>

const LibMpv* loadLibMpv()
{
  static const std::optional<LibMpv> functions =
    openFunctionTable<LibMpv>("[Player] Cannot open libmpv: %s", [](LibMpv& table, QString* error) {
      // Never closed: the functions stay valid until the process ends.
      static RuntimeLibrary library(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
      bool complete = library.open(error);
#define DORV_LIBMPV_RESOLVE(name) complete = complete && library.resolve(#name, table.name, error);
      DORV_LIBMPV_FUNCTIONS(DORV_LIBMPV_RESOLVE)
#undef DORV_LIBMPV_RESOLVE
      return complete;
    });
  return functions ? &*functions : nullptr;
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
