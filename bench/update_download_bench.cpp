// A release package through UpdateDownload (save file, SHA-1 check) against a bare
// QNetworkAccessManager download into a file that is synced to disk once at its end (what any
// download that must survive a crash costs), both from the same loopback server, alternating, at
// two package sizes. Both files are written into the update cache (DORV_CACHE_DIR points at a
// temporary folder), since the updater writes nowhere else. Prints the minimum time of each over
// the runs (the one sync to disk makes single runs scatter widely; the minimum is what the
// download itself costs), their ratio and the peak memory each run added (the peak resident size
// is reset before every run), so a package held in memory would show.
//
// Every run is checked: its result and the SHA-1 of the file it left. When any run failed, no
// ratio is printed and the bench exits with 1.
//
// Usage: update_download_bench [runs per size, default 15]

#include "core/Paths.h"
#include "fixtures/LoopbackHttpServer.h"
#include "update/UpdateDownload.h"
#include "update/UpdateEndpoint.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace testfixtures;

namespace
{
long residentKiB(const char* field)
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later).
void resetPeak()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run
{
  double ms = 0;
  long peakAddedKiB = 0;
};

template <typename Body>
Run measure(Body&& body)
{
  resetPeak();
  const long before = residentKiB("VmRSS:");
  QElapsedTimer timer;
  timer.start();
  body();
  Run run;
  run.ms = double(timer.nsecsElapsed()) / 1e6;
  run.peakAddedKiB = residentKiB("VmHWM:") - before;
  return run;
}

QString fileSha1(const QString& path)
{
  QFile file(path);
  QCryptographicHash sha1(QCryptographicHash::Sha1);
  if (!file.open(QIODevice::ReadOnly) || !sha1.addData(&file))
    return {};
  return QString::fromLatin1(sha1.result().toHex());
}

// True when the transfer succeeded; the file's hash is checked by the caller.
bool bareDownload(QNetworkAccessManager& network, const QString& url, const QString& path)
{
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  file.write(reply->readAll());
  file.flush();
  bool ok = true;
  if (::fdatasync(file.handle()) != 0)
  {
    std::fprintf(stderr, "bare download could not sync its file\n");
    ok = false;
  }
  file.close();
  if (reply->error() != QNetworkReply::NoError)
  {
    std::fprintf(stderr, "bare download failed: %s\n", qPrintable(reply->errorString()));
    ok = false;
  }
  reply->deleteLater();
  return ok;
}

// True when the download finished with success; the file's hash is checked by the caller.
bool updateDownload(UpdateEndpoint& endpoint, const QString& path, const QString& hash)
{
  UpdateDownload download(endpoint, QStringLiteral("/package"), path, hash);
  QEventLoop loop;
  std::optional<ResponseCode> code;
  QObject::connect(&download, &UpdateDownload::finish, &loop, [&](ResponseCode result) {
    code = result;
    loop.quit();
  });
  download.startDownload();
  if (!code)  // a refused destination finishes inside startDownload
    loop.exec();
  if (*code != ResponseCode::Success)
  {
    std::fprintf(stderr, "update download failed: %d\n", toInt(*code));
    return false;
  }
  return true;
}

// A run that succeeded but left other bytes failed all the same.
bool holds(const QString& path, const QString& hash, const char* what)
{
  if (fileSha1(path) == hash)
    return true;
  std::fprintf(stderr, "%s download left a file whose SHA-1 is not the package's\n", what);
  return false;
}
}  // namespace

int main(int argc, char** argv)
{
  // The environment is written before the first thread.
  QTemporaryDir cache;
  qputenv("DORV_CACHE_DIR", QFile::encodeName(cache.path()));
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const QDir dir = updatesDir();
  dir.mkpath(QStringLiteral("."));
  LoopbackHttpServer server;
  UpdateEndpoint endpoint(server.baseUrl(), 60000);
  QNetworkAccessManager bare;

  std::printf("minimum of %d runs per size\n", runs);
  std::printf("%-8s %12s %12s %8s %16s %16s\n", "size", "bare ms", "update ms", "ratio", "bare peak MiB",
              "update peak MiB");
  bool failed = false;
  for (const qint64 mib : {16, 64})
  {
    const qint64 size = mib * 1024 * 1024;
    server.route("/package", HttpResponse::generated(size, 11));
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    for (qint64 offset = 0; offset < size; offset += 1 << 20)
      sha1.addData(generatedBody(size, 11, offset, 1 << 20));
    const QString hash = QString::fromLatin1(sha1.result().toHex());

    std::vector<double> bareMs, updateMs;
    long barePeak = 0, updatePeak = 0;
    for (int i = 0; i < runs; ++i)
    {
      const QString barePath = dir.filePath(QStringLiteral("bare-%1").arg(i));
      const QString updatePath = dir.filePath(QStringLiteral("update-%1").arg(i));
      bool bareOk = false, updateOk = false;
      const Run b = measure([&] { bareOk = bareDownload(bare, server.url(QStringLiteral("/package")), barePath); });
      const Run u = measure([&] { updateOk = updateDownload(endpoint, updatePath, hash); });
      bareOk = bareOk && holds(barePath, hash, "bare");
      updateOk = updateOk && holds(updatePath, hash, "update");
      failed = failed || !bareOk || !updateOk;
      bareMs.push_back(b.ms);
      updateMs.push_back(u.ms);
      barePeak = std::max(barePeak, b.peakAddedKiB);
      updatePeak = std::max(updatePeak, u.peakAddedKiB);
      QFile::remove(barePath);
      QFile::remove(updatePath);
    }
    if (failed)
    {
      std::printf("%4lld MiB: a run failed, no ratio\n", static_cast<long long>(mib));
      return 1;
    }
    const double b = *std::min_element(bareMs.begin(), bareMs.end());
    const double u = *std::min_element(updateMs.begin(), updateMs.end());
    std::printf("%4lld MiB %12.1f %12.1f %8.3f %16.1f %16.1f\n", static_cast<long long>(mib), b, u, u / b,
                double(barePeak) / 1024.0, double(updatePeak) / 1024.0);
  }
  std::printf("goal: ratio within 1.20; peak memory independent of the package size\n");
  return 0;
}
