#pragma once
// One fetch run: decides which of an item's drivers must be downloaded, downloads them one after
// the other through the media-server library, then has FFmpeg look at its codecs folder again.
//
// Threads: a run is made, used and dropped on one thread (the player's engine thread), which it
// blocks for the whole download; the library runs each transfer on a thread of its own without
// spinning the caller's event loop, so no posted engine work runs in between. No locks: each run
// has its own queue.

#include "codecs/CodecDriver.h"
#include "core/Promise.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CodecFetcher
{
public:
  enum Result
  {
    Success = 0,  // every queued driver was fetched, or none needed fetching
    Failure = 1,  // a driver was unavailable or unknown, or could not be fetched at all
  };

  // The library's fetch of one driver by its driver name: a TikoCodecFetcher::Status.
  using FetchCall = std::function<int(CodecType type, const std::string& driver)>;
  static int fetchFromLibrary(CodecType type, const std::string& driver);

  // codecsDir: the codec manager's folder ("…/"), empty when there is none.
  explicit CodecFetcher(QString codecsDir, FetchCall fetch = &CodecFetcher::fetchFromLibrary);

  // The whole run happens inside the call: the promise is settled when it returns (rejected when
  // the library call throws).
  std::shared_ptr<Promise<Result>> fetch(const std::vector<CodecDriver>& drivers);
  bool needsDownload(const CodecDriver& driver);
  std::shared_ptr<Promise<Result>> fetchQueue();

  const std::vector<CodecDriver>& queue() const { return m_queue; }

private:
  const QString m_codecsDir;
  const FetchCall m_fetch;
  std::vector<CodecDriver> m_queue;
  // A stale driver file that could not be removed: the driver can be neither used nor fetched.
  bool m_blocked = false;
};
