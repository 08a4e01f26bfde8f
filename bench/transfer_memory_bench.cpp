// The peak memory each capped transfer adds while a loopback server sends it an endless body at
// full speed: the release feed, the package download, the module's version list and archive, and
// a licence. Beside them, in the same run, a bare reply with a 1 MiB read buffer that reads and
// drops the same body until 64 MiB have arrived: what reading at the network's pace costs. Then
// the feed, the archive and the licence once more, their body sent as one chunk of 2 GiB. The peak
// resident size is reset before every transfer, once the allocator has given back what it kept.
// Each transfer must end on its cap (its own log line says so); when one does not, no figure is
// printed for it and the bench exits non-zero.
//
// Usage: transfer_memory_bench

#include "bench/FixedLicenseUrl.h"
#include "cdm/CdmDownload.h"
#include "cdm/CdmHost.h"
#include "cdm/CdmRegistry.h"
#include "cdm/LicenseUrlSource.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/PeakMemory.h"
#include "fixtures/RawBodyServer.h"
#include "update/UpdateDownload.h"
#include "update/UpdateEndpoint.h"
#include "update/UpdateFetcher.h"
#include "update/UpdateXml.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTemporaryDir>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/encryption_info.h>
}

#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace testfixtures;

namespace
{
constexpr qint64 kBareBytes = 64 << 20;
constexpr qint64 kPackageCap = 64 << 20;
const QByteArray kLicencePath = "/licence";

// The log lines written while body ran.
QStringList linesOf(const QString& logPath, const std::function<void()>& body)
{
  const qint64 start = QFileInfo(logPath).size();
  body();
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
    return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Peak
{
  bool ended = false;  // false: the transfer did not end on its cap
  double mib = 0;
};

// Runs body and answers the peak it added when a line of the log contains expected.
Peak measure(const QString& logPath, const char* name, qint64 cap, const char* expected,
             const std::function<void()>& body)
{
  // Memory an earlier transfer freed goes back to the system first, so that this one's peak is
  // not hidden in what the allocator kept.
  ::malloc_trim(0);
  resetPeakResident();
  const long before = residentKiB("VmRSS:");
  const QStringList lines = linesOf(logPath, body);
  const long peak = residentKiB("VmHWM:") - before;
  const bool ended = lines.join(QLatin1Char('\n')).contains(QLatin1String(expected));
  if (!ended)
  {
    std::printf("%-16s did not end on its cap; its log:\n", name);
    for (const QString& line : lines)
      std::printf("    %s\n", qPrintable(line));
    return {};
  }
  std::printf("%-16s cap %9.3f MiB   peak added %9.1f MiB\n", name, double(cap) / (1 << 20), double(peak) / 1024.0);
  return {true, double(peak) / 1024.0};
}

void bareRead(QNetworkAccessManager& network, const QString& url)
{
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
  reply->setReadBufferSize(1 << 20);
  qint64 received = 0;
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    received += reply->readAll().size();
    if (received > kBareBytes)
    {
      logWarning("bare read stopped at its cap");
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  reply->deleteLater();
}

void releaseCheck(UpdateEndpoint& endpoint)
{
  UpdateFetcher fetcher(endpoint, nullptr);
  QEventLoop loop;
  QObject::connect(&fetcher, &UpdateFetcher::finish, &loop, &QEventLoop::quit);
  fetcher.fetch(0, QString());
  loop.exec();
}

void packageDownload(UpdateEndpoint& endpoint, const QString& path)
{
  UpdateDownload download(endpoint, QStringLiteral("/package"), path, QStringLiteral("00"));
  QEventLoop loop;
  bool done = false;
  QObject::connect(&download, &UpdateDownload::finish, &loop, [&] {
    done = true;
    loop.quit();
  });
  download.startDownload();
  if (!done)
    loop.exec();
}

// One stream whose protection data opens a session, whose licence request the server answers
// with an endless body.
bool licenceRequest(const QString& url)
{
  void* library = ::dlopen(DORV_TEST_CDM_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return false;
  reinterpret_cast<cdm::InitializeCdmModuleFunc>(::dlsym(library, cdm::kInitializeCdmModuleName))();
  CdmHostSetup setup;
  setup.createInstance = reinterpret_cast<cdm::CreateCdmInstanceFunc>(::dlsym(library, cdm::kCreateCdmInstanceName));
  setup.licenseUrls = std::make_shared<FixedUrl>(url);
  setup.licenseTimeout = std::chrono::seconds(60);
  CdmHost host(std::move(setup), kWidevineSystemId.data(), uint32_t(kWidevineSystemId.size()));
  AVFormatContext* context = avformat_alloc_context();
  AVStream* stream = avformat_new_stream(context, nullptr);
  AVEncryptionInitInfo* init = av_encryption_init_info_alloc(16, 0, 0, 16);
  std::memcpy(init->system_id, kWidevineSystemId.data(), 16);
  std::memset(init->data, 0x10, 16);
  const bool served = host.initStream(*init, stream);
  av_encryption_init_info_free(init);
  avformat_free_context(context);
  return served;
}
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir cache;
  QTemporaryDir logs;
  qputenv("DORV_CACHE_DIR", QFile::encodeName(cache.path()));
  qputenv("DORV_LOG_DIR", QFile::encodeName(logs.path()));
  QCoreApplication app(argc, argv);
  Logger::instance().initialize("transfer-memory");
  const QString logPath = logs.filePath(QStringLiteral("transfer-memory.log"));
  QDir().mkpath(updatesDir().path());

  // Every path of the raw peer answers an endless body without a length, so no announced size
  // stops a transfer before its body does.
  RawBodyServer endless;
  LoopbackHttpServer lists;
  UpdateEndpoint endpoint(endless.url(), 60000, 600000, kPackageCap);
  QNetworkAccessManager bare;

  bool failed = false;
  const auto check = [&failed](Peak peak) { failed = failed || !peak.ended; };
  check(measure(logPath, "bare read", kBareBytes, "bare read stopped at its cap",
                [&] { bareRead(bare, endless.url(QStringLiteral("/bare"))); }));
  check(measure(logPath, "release feed", MaxUpdateXmlBytes, "over the limit", [&] { releaseCheck(endpoint); }));
  check(measure(logPath, "package", kPackageCap, "over the limit",
                [&] { packageDownload(endpoint, updatesDir().filePath(QStringLiteral("package"))); }));

  CdmDownloadService service;
  service.versionListBase = endless.url();
  service.archiveBase = endless.url();
  service.requestTimeoutMs = 600000;
  check(measure(logPath, "module list", 64 << 10, "over the limit", [&] { updateCdm(service); }));
  lists.route("/widevine-cdm/versions.txt", HttpResponse::ok("4.10.9999.0\n"));
  service.versionListBase = lists.baseUrl();
  check(measure(logPath, "module archive", 64 << 20, "over the limit", [&] { updateCdm(service); }));

  check(measure(logPath, "licence", 1 << 20, "over the limit",
                [&] { licenceRequest(endless.url(QString::fromLatin1(kLicencePath))); }));

  // One chunk as large as a transfer gets: its size line, then its bytes at full speed.
  constexpr qint64 kOneChunk = qint64(2) << 30;
  RawBody oneChunkBody;
  oneChunkBody.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                      QByteArray::number(kOneChunk, 16) + "\r\n";
  oneChunkBody.total = kOneChunk;
  RawBodyServer oneChunk(oneChunkBody);
  UpdateEndpoint oneChunkEndpoint(oneChunk.url(), 60000, 600000, kPackageCap);
  check(measure(logPath, "feed 1 chunk", MaxUpdateXmlBytes, "over the limit", [&] { releaseCheck(oneChunkEndpoint); }));
  service.archiveBase = oneChunk.url();
  check(measure(logPath, "archive 1 chunk", 64 << 20, "over the limit", [&] { updateCdm(service); }));
  check(measure(logPath, "licence 1 chunk", 1 << 20, "over the limit",
                [&] { licenceRequest(oneChunk.url(QString::fromLatin1(kLicencePath))); }));
  std::printf("goal: each transfer's peak within its cap (at most 1 MiB of it buffered) and the bare read's\n");
  Logger::instance().shutdown();
  return failed ? 1 : 0;
}
