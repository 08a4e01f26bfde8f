/*
 * Runs one fetch. fetch rebuilds the queue from the item's drivers through needsDownload, and
 * fetchQueue then hands each queued driver to the fetch call in order and asks FFmpeg to rescan
 * its codecs folder. The queue and the blocked flag are per-run state that fetch resets first.
 * needsDownload reads the queue to skip duplicates and may set the flag, which fails the run
 * before anything is fetched.
 */
#include "codecs/CodecFetcher.h"

#include "core/CoroPromise.h"
#include "core/Log.h"
#include "platform/medialib/CodecRescan.h"

#include <DorvMediaServer/TikoCodecFetcher.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

int CodecFetcher::fetchFromLibrary(CodecType type, const std::string& driver)
{
  return type == CodecType::Decoder ? TikoCodecFetcher::FetchDecoder(driver) : TikoCodecFetcher::FetchEncoder(driver);
}

CodecFetcher::CodecFetcher(QString codecsDir, FetchCall fetch)
  : m_codecsDir(std::move(codecsDir)), m_fetch(std::move(fetch))
{
}

std::shared_ptr<Promise<CodecFetcher::Result>> CodecFetcher::fetch(const std::vector<CodecDriver>& drivers)
{
  ScopedLogContext context("CodecFetcher");
  // Reset before each run, so a reused object never carries an earlier item's queue or block.
  m_queue.clear();
  m_blocked = false;
  for (const CodecDriver& driver : drivers)
  {
    if (needsDownload(driver))
    {
      logDebug("Enqueuing %s", driver.library);
      m_queue.push_back(driver);
    }
    else
    {
      logDebug("Not enqueuing %s", driver.library);
    }
  }
  if (m_blocked)
  {
    // The item cannot play without that driver; nothing is fetched and FFmpeg is not told to look.
    auto failed = Promise<Result>::Create();
    failed->resolve(Failure);
    return failed;
  }
  return fetchQueue();
}

bool CodecFetcher::needsDownload(const CodecDriver& driver)
{
  // Checked before the presence and duplicate tests, so a ZRA driver is queued even when it is
  // loaded or already queued.
  if (driver.isZRA())
  {
    logDebug("Codec %s is ZRA and so it always needs downloading.", driver.library);
    return true;
  }
  if (driver.present)
  {
    logDebug("Codec %s already exists.", driver.library);
    return false;
  }
  if (!driver.external)
  {
    logError("Codec %s does not exist and is not downloadable.", driver.library);
    return false;
  }
  // Uses CodecDriver's equality, so an entry differing only in profiles or flags is not queued
  // twice.
  if (std::find(m_queue.begin(), m_queue.end(), driver) != m_queue.end())
  {
    logDebug("Codec %s is already being downloaded.", driver.library);
    return false;
  }
  if (m_codecsDir.isEmpty())
    return true;  // fetchQueue refuses the run
  // Nothing is removed through a link in place of the folder; the library refuses to fetch into it.
  if (QFileInfo(QDir::cleanPath(m_codecsDir)).isSymLink())
    return true;
  const QString path = driver.filePath(m_codecsDir);
  const QFileInfo file(path);
  // isSymLink also catches a dangling link, for which exists() is false; either way the file is
  // removed so the fetch can write it anew.
  if (file.exists() || file.isSymLink())
  {
    logError("Codec %s exists on disk as %s but is not known as installed - broken codec?", driver.library, path);
    if (!QFile::remove(path))
    {
      logError("Couldn't remove existing file. Aborting.");
      m_blocked = true;
      return false;
    }
    logWarning("Retrying download.");
  }
  return true;
}

std::shared_ptr<Promise<CodecFetcher::Result>> CodecFetcher::fetchQueue()
{
  ScopedLogContext context("CodecFetcher");
  if (!m_queue.empty() && m_codecsDir.isEmpty())
  {
    logError("There is no codecs folder to fetch %s into.", m_queue.front().library);
    co_return Failure;
  }
  for (const CodecDriver& driver : m_queue)
  {
    logDebug("Fetching %s", driver.driver);
    // Downloaded and AlreadyDownloaded go on to the next driver. Unavailable or UnknownCodec ends
    // the run at once, leaving later drivers unfetched and FFmpeg not told to rescan. Any other
    // status is passed over.
    switch (m_fetch(driver.type, driver.driver.toStdString()))
    {
      case TikoCodecFetcher::Downloaded:
      case TikoCodecFetcher::AlreadyDownloaded:
        logDebug("Codec downloaded.");
        break;
      case TikoCodecFetcher::Unavailable:
        logError("Codec unavailable");
        co_return Failure;
      case TikoCodecFetcher::UnknownCodec:
        logError("Codec unknown");
        co_return Failure;
      default:
        break;
    }
  }
  logDebug("There are no more codecs to fetch.");
  logDebug("Telling FFmpeg that codecs folder needs to be re-scanned.");
  // Reached only when no driver failed, including with an empty queue.
  av_set_needs_rescan();
  co_return Success;
}
