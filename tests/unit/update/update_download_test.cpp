// Downloads into the update cache from a loopback update service: what reaches the destination,
// which code ends the sequence, and what is never fetched.

#include "update_fixture.h"

#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/RawBodyServer.h"
#include "fixtures/TestCertificates.h"
#include "update/Sha1Stream.h"
#include "update/UpdateDownload.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateEndpoint.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateWorker.h"

#include <gmock/gmock.h>

#include <QDomDocument>
#include <QSslConfiguration>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testfixtures;

DORV_GUARD_ERROR_LINES();

namespace
{
// The fixture compares this buffer with the body that HttpResponse::generated(PackageSize, 3)
// serves, so the "fresh" and cap rows depend on the two holding the same bytes.
const qint64 PackageSize = 300000;
const QByteArray Package = generatedBody(PackageSize, 3);

// A malformed string fails the current test through EXPECT_TRUE, but the function still returns
// the document's element, which is then null.
QDomElement parseElement(const QString& xml)
{
  QDomDocument document;
  EXPECT_TRUE(document.setContent(xml));
  return document.documentElement();
}

// The single Package points at /files/pkg and is stored as Setup.exe. extra is spliced into the
// Package element, for example manifest="…" manifestHash="…".
QString releaseXml(const QString& version, const QString& fileHash, const QString& extra = {})
{
  return QStringLiteral("<Release version=\"%1\"><Package file=\"/files/pkg\" fileName=\"Setup.exe\" "
                        "fileHash=\"%2\" %3/></Release>")
    .arg(version, fileHash, extra);
}

// Wraps one release in the Releases feed that the worker test serves as its check response.
QByteArray feed(const QString& release)
{
  return ("<Releases>" + release + "</Releases>").toUtf8();
}

// Each test gets a downloader bound to the loopback server. Every finish code lands in codes, and
// run() reads them from there.
class UpdateDownloadTest : public UpdateCacheTest
{
protected:
  void SetUp() override
  {
    UpdateCacheTest::SetUp();
    connectDownloader();
  }

  // Tests call this again to change the transfer time-out or the package cap, and after the server
  // is replaced so that the endpoint takes the new base URL.
  void connectDownloader(int transferTimeoutMs = 20000, qint64 maxPackageBytes = UpdateEndpoint::DefaultMaxPackageBytes)
  {
    // The old downloader is destroyed before the endpoint is emplaced again, so no downloader
    // outlives the endpoint it was built from.
    downloader.reset();
    endpoint.emplace(server->baseUrl(), transferTimeoutMs, UpdateEndpoint::DefaultCheckDeadlineMs, maxPackageBytes);
    downloader = std::make_unique<UpdateDownloader>(*endpoint, nullptr);
    // The downloader is the connection's context, so Qt removes this lambda once the downloader is
    // destroyed. The cancel test relies on this when it checks that codes stays empty.
    QObject::connect(downloader.get(), &UpdateDownloader::finish, downloader.get(),
                     [this](ResponseCode code) { codes.append(toInt(code)); });
  }

  // Starts the release and waits for its sequence to end; the code, or empty when it was refused.
  std::optional<int> run(const QString& xml)
  {
    codes.clear();
    // download() returns false when the release is refused. No finish is awaited then, and run()
    // returns nullopt unless a code arrived anyway.
    const bool started = downloader->download(parseElement(xml));
    if (started)
    {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !codes.isEmpty(); }, 20000));
    }
    // Handing control to the event loop once lets any further finish that is still queued reach
    // codes, so the single-finish check below can see it.
    QTest::qWait(0);  // the finished downloads go from the event loop
    if (codes.isEmpty())
      return std::nullopt;
    // More than one code for a single release fails the test, but the last one is still returned
    // for the row's comparison.
    EXPECT_EQ(codes.size(), 1) << "one finish per sequence";
    return codes.last();
  }

  // A plain-HTTP server is created for every test; the TLS test swaps in one with a server
  // identity.
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::optional<UpdateEndpoint> endpoint;
  std::unique_ptr<UpdateDownloader> downloader;
  QList<int> codes;
};
}  // namespace

TEST_F(UpdateDownloadTest, PackageOutcomes)
{
  // This is what the destination file must hold after the row runs: the package, the bytes written
  // before the run, what the server sent, or no file at all.
  enum class Left
  {
    Package,
    Existing,
    Served,
    Nothing
  };
  struct Row
  {
    const char* name;
    HttpResponse response;
    std::optional<QByteArray> existing;
    QString hash;
    int code;
    int requests;  // -1: at least one (Qt may resend a request whose connection closed early)
    Left left;
  };
  // Flipping one bit at offset 1000 keeps the size at 300000 but breaks the hash. The downloader
  // must fetch again (one request) instead of trusting the size.
  QByteArray flipped = Package;
  flipped[1000] = char(flipped[1000] ^ 1);
  // The server closes after 100000 of the 300000 bytes. With Content-Length announced, the short
  // body ends as 1501 and the old file survives. Without it, the body looks complete, fails the
  // hash with 1502, and the served bytes stay on disk.
  HttpResponse cutWithLength = HttpResponse::generated(PackageSize, 3);
  cutWithLength.closeAfter = 100000;
  HttpResponse cutWithoutLength = cutWithLength;
  cutWithoutLength.omitLength = true;
  const QString hash = sha1Hex(Package);
  // For example, "already complete" expects no request, because an existing file that matches the
  // hash is kept. "upper-case hash" gets the right bytes yet ends 1502, so the hash comparison is
  // case-sensitive.
  const Row rows[] = {
    {"already complete", HttpResponse::ok(Package), Package, hash, 0, 0, Left::Package},
    {"same size, wrong bytes", HttpResponse::ok(Package), flipped, hash, 0, 1, Left::Package},
    {"fresh", HttpResponse::generated(PackageSize, 3), std::nullopt, hash, 0, 1, Left::Package},
    {"longer body", HttpResponse::ok(Package + "tail"), std::nullopt, hash, 1502, 1, Left::Served},
    {"truncated with Content-Length", cutWithLength, QByteArray("old"), hash, 1501, -1, Left::Existing},
    {"truncated without Content-Length", cutWithoutLength, std::nullopt, hash, 1502, -1, Left::Served},
    {"upper-case hash", HttpResponse::ok(Package), std::nullopt, hash.toUpper(), 1502, 1, Left::Package},
    {"not found", HttpResponse::statusOnly(404), QByteArray("old"), hash, 1501, 1, Left::Existing},
  };
  int index = 0;
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QString version = QStringLiteral("2.0.0.%1-t").arg(++index);
    const QString destination = packagesDir(version).filePath(QStringLiteral("Setup.exe"));
    if (row.existing)
    {
      ASSERT_TRUE(writeFile(destination, *row.existing));
    }
    // Routing again replaces the previous row's response, and clearing the requests makes the
    // counts below belong to this row only.
    server->route("/files/pkg", row.response);
    server->clearRequests();

    EXPECT_EQ(run(releaseXml(version, row.hash)), row.code);
    if (row.requests >= 0)
    {
      EXPECT_EQ(server->requestCount("/files/pkg"), row.requests);
    }
    else
    {
      EXPECT_GE(server->requestCount("/files/pkg"), 1);
    }
    const QByteArray onDisk = readFile(destination);
    switch (row.left)
    {
      case Left::Package:
        EXPECT_TRUE(onDisk == Package);
        break;
      case Left::Existing:
        EXPECT_TRUE(onDisk == *row.existing);
        break;
      case Left::Served:
        // For a generated response, the expected bytes are computed for exactly the length that
        // reached the disk. In every case the file must differ from the real package.
        EXPECT_TRUE(onDisk == (row.response.generatedSize >= 0 ? generatedBody(PackageSize, 3, 0, onDisk.size())
                                                               : row.response.body) &&
                    onDisk != Package);
        break;
      case Left::Nothing:
        EXPECT_FALSE(QFileInfo::exists(destination));
        break;
    }
    // Exactly one file in the packages folder means that only the destination remains, including
    // after failures.
    EXPECT_EQ(QDir(packagesDir(version)).entryList(QDir::Files | QDir::Hidden).size(), 1)
      << "no temporary file is left beside the destination";
    // Only a verified package can ever be installed.
    QDomDocument record;
    QFile recordFile(releaseRecord(version));
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(record.setContent(&recordFile));
    // The installer check is run on the release record that the download wrote. Even the
    // upper-case row, with correct bytes on disk, must fail it, because its code is not 0.
    EXPECT_EQ(UpdateInstaller().verify(record.documentElement()), row.code == 0);
  }
  EXPECT_TRUE(log.seen(QStringLiteral("Finished ")));
}

TEST_F(UpdateDownloadTest, ReleaseRecordHoldsTheReleaseAndTheChosenPackageOnly)
{
  // Only the delta is routed. The full package's hash "00" could never match, and the request
  // count at the end proves it is never fetched.
  server->route("/files/delta", HttpResponse::ok(Package));
  const QString xml =
    QStringLiteral(
      "<Release version=\"2.1.0.0-r\" channel=\"beta\" notes=\"a &amp; b\"><Notes>text</Notes>"
      "<Package file=\"/files/full\" fileName=\"Full.exe\" fileHash=\"00\"/>"
      "<Package file=\"/files/delta\" fileName=\"Delta.exe\" fileHash=\"%1\" delta=\"true\"><Extra x=\"1\"/></Package>"
      "</Release>")
      .arg(sha1Hex(Package));
  // The release record is checked after a successful run, so it holds what the downloader keeps
  // for an installable release.
  EXPECT_EQ(run(xml), 0);
  // The folders the download made are its user's alone.
  const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  for (const QString& folder : {updatesDir().path(), updateDir(QStringLiteral("2.1.0.0-r")).path(),
                                packagesDir(QStringLiteral("2.1.0.0-r")).path()})
  {
    EXPECT_EQ(QFile::permissions(folder) & others, 0) << folder.toStdString();
  }
  const QByteArray record = readFile(releaseRecord(QStringLiteral("2.1.0.0-r")));
  // The record is written compactly, with no line breaks and no XML declaration.
  EXPECT_FALSE(record.contains('\n'));
  EXPECT_FALSE(record.startsWith("<?xml"));
  const QDomElement release = parseElement(QString::fromUtf8(record));
  EXPECT_EQ(release.tagName(), QStringLiteral("Release"));
  EXPECT_EQ(release.attribute(QStringLiteral("channel")), QStringLiteral("beta"));
  // The escaped ampersand survives the round trip and reads back as "a & b".
  EXPECT_EQ(release.attribute(QStringLiteral("notes")), QStringLiteral("a & b"));
  // The Notes child and the unchosen full package are dropped, while the chosen package keeps its
  // own children such as Extra.
  EXPECT_EQ(release.childNodes().size(), 1);
  EXPECT_EQ(release.firstChildElement().attribute(QStringLiteral("fileName")), QStringLiteral("Delta.exe"));
  EXPECT_FALSE(release.firstChildElement().firstChildElement(QStringLiteral("Extra")).isNull());
  EXPECT_EQ(server->requestCount("/files/full"), 0);
}

TEST(UpdateDownloaderChoice, DeltaPackagesWin)
{
  struct Row
  {
    const char* name;
    const char* packages;
    const char* chosen;
  };
  // The rows show the rules: the last Package marked delta="true" wins. Without one, the last
  // Package wins. Only the exact value "true" counts, and elements other than Package are ignored.
  const Row rows[] = {
    {"full, delta, full", "<Package fileName='f1'/><Package fileName='d' delta='true'/><Package fileName='f2'/>", "d"},
    {"two deltas", "<Package fileName='d1' delta='true'/><Package fileName='d2' delta='true'/>", "d2"},
    {"no delta", "<Package fileName='f1'/><Package fileName='f2' delta='false'/>", "f2"},
    {"delta is case-sensitive", "<Package fileName='f1'/><Package fileName='f2' delta='True'/>", "f2"},
    {"other children", "<Package fileName='f1'/><Note fileName='n' delta='true'/>", "f1"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QDomElement release = parseElement(QStringLiteral("<Release>%1</Release>").arg(row.packages));
    EXPECT_EQ(UpdateDownloader::choosePackage(release).attribute(QStringLiteral("fileName")),
              QString::fromLatin1(row.chosen));
  }
}

TEST_F(UpdateDownloadTest, ManifestFirstAndItsFailureStopsThePackage)
{
  const QByteArray manifest = "manifest bytes";
  server->route("/files/manifest", HttpResponse::ok(manifest));
  server->route("/files/pkg", HttpResponse::ok(Package));
  const QString withManifest =
    QStringLiteral("manifest=\"/files/manifest\" manifestHash=\"%1\"").arg(sha1Hex(manifest));
  // The manifest is fetched before the package and saved as manifest.xml.bz2, whatever its served
  // name.
  EXPECT_EQ(run(releaseXml(QStringLiteral("2.2.0.0-a"), sha1Hex(Package), withManifest)), 0);
  EXPECT_EQ(readFile(packagesDir(QStringLiteral("2.2.0.0-a")).filePath(QStringLiteral("manifest.xml.bz2"))), manifest);
  ASSERT_EQ(server->requests().size(), 2);
  EXPECT_EQ(server->requests()[0].path, "/files/manifest");

  server->clearRequests();
  // A 500 on the manifest ends the sequence as 1501 before the package is ever requested.
  server->route("/files/manifest", HttpResponse::statusOnly(500));
  EXPECT_EQ(run(releaseXml(QStringLiteral("2.2.0.1-a"), sha1Hex(Package), withManifest)), 1501);
  EXPECT_EQ(server->requestCount("/files/pkg"), 0);

  // Half a manifest description downloads the package only.
  server->clearRequests();
  // A manifest without manifestHash is ignored: only the package is requested, and the run
  // succeeds.
  EXPECT_EQ(run(releaseXml(QStringLiteral("2.2.0.2-a"), sha1Hex(Package), "manifest=\"/files/manifest\"")), 0);
  EXPECT_EQ(server->requestCount("/files/manifest"), 0);
  EXPECT_EQ(server->requestCount("/files/pkg"), 1);
}

TEST_F(UpdateDownloadTest, SecondReleaseWhileBusyIsRefusedAndAStallEndsTheSequence)
{
  // A 400 ms transfer time-out lets the stalled response below end the transfer quickly.
  connectDownloader(400);
  HttpResponse stall = HttpResponse::generated(PackageSize, 3);
  stall.stallAfter = 5000;
  server->route("/files/pkg", stall);
  codes.clear();
  ASSERT_TRUE(downloader->download(parseElement(releaseXml(QStringLiteral("2.3.0.0-a"), sha1Hex(Package)))));
  // Waiting until the server has seen the request ensures the first release is still in progress
  // when the second one is offered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->requestCount() == 1; }, 10000));
  // The refused release returns false at once, and no release record is written for it.
  EXPECT_FALSE(downloader->download(parseElement(releaseXml(QStringLiteral("2.3.0.1-a"), sha1Hex(Package)))));
  EXPECT_TRUE(log.seen(QStringLiteral("Already downloading another release")));
  EXPECT_FALSE(QFileInfo::exists(releaseRecord(QStringLiteral("2.3.0.1-a"))));

  // The transfer time-out ends the stalled transfer as a network error, not as a cancellation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.isEmpty(); }, 20000));
  EXPECT_EQ(codes.value(0), 1501);
  // The stalled transfer leaves no partial Setup.exe at the destination.
  EXPECT_FALSE(QFileInfo::exists(packagesDir(QStringLiteral("2.3.0.0-a")).filePath(QStringLiteral("Setup.exe"))));

  // The sequence is over, so the next release is taken.
  server->route("/files/pkg", HttpResponse::ok(Package));
  // After the sequence ends, the same release that was refused is accepted and completes.
  EXPECT_EQ(run(releaseXml(QStringLiteral("2.3.0.1-a"), sha1Hex(Package))), 0);
}

TEST_F(UpdateDownloadTest, CancelEndsWithCancelledAndDestructionWithAbandoned)
{
  HttpResponse stall = HttpResponse::generated(PackageSize, 3);
  stall.stallAfter = 5000;
  server->route("/files/pkg", stall);
  codes.clear();
  ASSERT_TRUE(downloader->download(parseElement(releaseXml(QStringLiteral("2.4.0.0-a"), sha1Hex(Package)))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->requestCount() == 1; }, 10000));
  downloader->cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.isEmpty(); }, 10000));
  // Cancelling a stalled transfer ends with 1503, which the stall test's 1501 must not be mistaken
  // for.
  EXPECT_EQ(codes.value(0), 1503);

  // The log is cleared so that the later check for code 1504 can only match the destroyed
  // downloader's report.
  log.forget();
  ASSERT_TRUE(downloader->download(parseElement(releaseXml(QStringLiteral("2.4.0.1-a"), sha1Hex(Package)))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->requestCount() == 2; }, 10000));
  codes.clear();
  // Destroying the downloader in mid-transfer logs the abandoned code. Since the lambda's context
  // is gone, codes must stay empty.
  downloader.reset();
  EXPECT_TRUE(codes.isEmpty()) << "the abandoned report reached the downloader being destroyed";
  EXPECT_TRUE(log.seen(QStringLiteral("(code: 1504)")));
  // No file, hidden temporaries included, is left for the abandoned release.
  EXPECT_TRUE(QDir(packagesDir(QStringLiteral("2.4.0.1-a"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(UpdateDownloadTest, PathsStayOnTheService)
{
  // Both the raw path and the path with one slash are routed, so the request is served whichever
  // form arrives. The check below only insists that it stayed on this server.
  server->route("//other/x", HttpResponse::ok(Package));
  server->route("/other/x", HttpResponse::ok(Package));
  const QString xml = QStringLiteral("<Release version=\"2.5.0.0-a\"><Package file=\"//other/x\" fileName=\"S.exe\" "
                                     "fileHash=\"%1\"/></Release>")
                        .arg(sha1Hex(Package));
  EXPECT_EQ(run(xml), 0);
  ASSERT_EQ(server->requestCount(), 1);
  EXPECT_TRUE(server->requests()[0].path.endsWith("/other/x")) << "the path, not another host";
}

TEST_F(UpdateDownloadTest, RedirectsOverTlsNeverDropToPlainHttp)
{
  const TestCertificateAuthority authority;
  // The process-wide SSL default is saved here and restored at the end, because trusting the test
  // authority changes it for every later test.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  authority.trustInProcess();
  // This plain server would serve the package, so its zero request count proves that no downgrade
  // was attempted.
  LoopbackHttpServer plain;
  plain.route("/files/pkg", HttpResponse::ok(Package));
  // After the server is swapped for a TLS one, connectDownloader points the endpoint at the new
  // HTTPS base URL.
  server = std::make_unique<LoopbackHttpServer>(authority.issueServerIdentity());
  connectDownloader();
  server->route("/files/pkg", HttpResponse::ok(Package));
  // A redirect that stays on HTTPS is followed, while one to the plain server ends as 1501.
  server->route("/files/moved", HttpResponse::redirect(302, server->url("/files/pkg").toUtf8()));
  server->route("/files/insecure", HttpResponse::redirect(302, plain.url("/files/pkg").toUtf8()));

  const QString moved = QStringLiteral("<Release version=\"2.6.0.0-a\"><Package file=\"/files/moved\" "
                                       "fileName=\"S.exe\" fileHash=\"%1\"/></Release>")
                          .arg(sha1Hex(Package));
  EXPECT_EQ(run(moved), 0);
  QString insecure = moved;
  // The version is changed along with the path so that the second run gets folders of its own.
  insecure.replace("/files/moved", "/files/insecure").replace("2.6.0.0-a", "2.6.0.1-a");
  EXPECT_EQ(run(insecure), 1501);
  EXPECT_EQ(plain.requestCount(), 0);
  QSslConfiguration::setDefaultConfiguration(before);
}

TEST_F(UpdateDownloadTest, ABodyOverThePackageCapEndsAsANetworkError)
{
  // The cap sits one byte below the 300000-byte package. An announced Content-Length or the
  // arriving bytes must trip it.
  connectDownloader(20000, PackageSize - 1);
  HttpResponse unannounced = HttpResponse::generated(PackageSize, 3);
  unannounced.omitLength = true;
  const struct
  {
    const char* name;
    HttpResponse response;
  } rows[] = {{"announced", HttpResponse::generated(PackageSize, 3)}, {"unannounced", unannounced}};
  int index = 0;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QString version = QStringLiteral("2.8.0.%1-a").arg(++index);
    const QString destination = packagesDir(version).filePath(QStringLiteral("Setup.exe"));
    // Existing bytes at the destination must survive a capped transfer unchanged.
    ASSERT_TRUE(writeFile(destination, "old"));
    server->route("/files/pkg", row.response);
    log.forget();
    EXPECT_EQ(run(releaseXml(version, sha1Hex(Package))), 1501);
    EXPECT_TRUE(log.seen(QStringLiteral("stopped: ")));
    EXPECT_EQ(readFile(destination), "old");
    EXPECT_EQ(QDir(packagesDir(version)).entryList(QDir::Files | QDir::Hidden).size(), 1);
  }
  // At the cap itself the package is whole.
  connectDownloader(20000, PackageSize);
  server->route("/files/pkg", HttpResponse::generated(PackageSize, 3));
  EXPECT_EQ(run(releaseXml(QStringLiteral("2.8.0.9-a"), sha1Hex(Package))), 0);
}

// Several times what Qt holds unread and the download's own buffer, at no multiple of either: the
// transfer pauses and resumes many times and every byte reaches the file once; the cap still
// stops such a body at its last byte.
TEST_F(UpdateDownloadTest, ALargeBodyArrivesWholeAndStillStopsAtTheCap)
{
  // The body is 5 MiB plus 12345 bytes, i.e. 5255225, which is deliberately no round multiple of
  // any buffer size.
  const qint64 size = (5 << 20) + 12345;
  const QByteArray body = generatedBody(size, 7);
  HttpResponse announced = HttpResponse::generated(size, 7);
  HttpResponse unannounced = announced;
  unannounced.omitLength = true;
  const struct
  {
    const char* name;
    HttpResponse response;
    qint64 cap;
    int code;
  } rows[] = {
    {"announced", announced, UpdateEndpoint::DefaultMaxPackageBytes, 0},
    {"unannounced", unannounced, UpdateEndpoint::DefaultMaxPackageBytes, 0},
    {"unannounced, one byte over the cap", unannounced, size - 1, 1501},
  };
  int index = 0;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    connectDownloader(20000, row.cap);
    const QString version = QStringLiteral("2.9.0.%1-a").arg(++index);
    const QString destination = packagesDir(version).filePath(QStringLiteral("Setup.exe"));
    server->route("/files/pkg", row.response);
    EXPECT_EQ(run(releaseXml(version, sha1Hex(body))), row.code);
    EXPECT_EQ(QFileInfo::exists(destination), row.code == 0);
    if (row.code == 0)
    {
      EXPECT_TRUE(readFile(destination) == body);
    }
    // At most one file is left: the package on success, nothing after the cap.
    EXPECT_LE(QDir(packagesDir(version)).entryList(QDir::Files | QDir::Hidden).size(), 1);
  }
}

TEST_F(UpdateDownloadTest, RedirectsPassTheServiceAddressCheck)
{
  // Linux connects 0.0.0.0 to the local host, so the target is served; the address check refuses
  // it as plain http to a host that is not loopback.
  server->route("/files/pkg", HttpResponse::ok(Package));
  server->route("/files/moved", HttpResponse::redirect(302, server->url("/files/pkg").toUtf8()));
  server->route("/files/away",
                HttpResponse::redirect(302, server->url("/files/pkg").replace("127.0.0.1", "0.0.0.0").toUtf8()));
  const auto xml = [](const QString& version, const char* path) {
    return QStringLiteral("<Release version=\"%1\"><Package file=\"%2\" fileName=\"S.exe\" fileHash=\"%3\"/>"
                          "</Release>")
      .arg(version, QLatin1String(path), sha1Hex(Package));
  };
  EXPECT_EQ(run(xml(QStringLiteral("2.9.0.0-a"), "/files/moved")), 0);
  // Clearing here makes the /files/pkg count cover only the refused redirect.
  server->clearRequests();
  EXPECT_EQ(run(xml(QStringLiteral("2.9.0.1-a"), "/files/away")), 1501);
  EXPECT_EQ(server->requestCount("/files/pkg"), 0);
  EXPECT_FALSE(QFileInfo::exists(packagesDir(QStringLiteral("2.9.0.1-a")).filePath(QStringLiteral("S.exe"))));
}

TEST_F(UpdateDownloadTest, RedirectChainsUpToTheirLimit)
{
  server->route("/files/pkg", HttpResponse::ok(Package));
  const struct
  {
    const char* name;
    int hops;
    QByteArray to;
    int code;
  } rows[] = {
    {"two hops", 2, "/files/pkg", 0},
    {"three hops", 3, "/files/pkg", 0},
    {"nine hops", 9, "/files/pkg", 1501},
    {"a loop", 2, "/files/start", 1501},
  };
  int index = 0;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    routeRedirectChain(*server, "/files/start", row.hops, row.to);
    const QString version = QStringLiteral("2.9.1.%1-a").arg(++index);
    const QString xml = QStringLiteral("<Release version=\"%1\"><Package file=\"/files/start\" fileName=\"S.exe\" "
                                       "fileHash=\"%2\"/></Release>")
                          .arg(version, sha1Hex(Package));
    EXPECT_EQ(run(xml), row.code);
    const QString destination = packagesDir(version).filePath(QStringLiteral("S.exe"));
    EXPECT_EQ(QFileInfo::exists(destination), row.code == 0);
    if (row.code == 0)
    {
      EXPECT_TRUE(readFile(destination) == Package);
    }
  }
}

// A peer that sends a byte now and then, always within the transfer time-out, cannot keep a
// download running: its deadline grows with the announced size, and is read at every piece. The
// clock says that 700 s have passed at every reading after the start.
TEST_F(UpdateDownloadTest, ADownloadEndsAtADeadlineThatGrowsWithItsSize)
{
  constexpr qint64 kPastMs = 700 * 1000;
  const qint64 small = 1000;
  const qint64 large = 4 << 20;  // 600 s and 256 s at the minimum rate: still inside
  // The small row's deadline must already be past at 700 s, or the trickle would not be cut off.
  EXPECT_LT(UpdateDownload::kDeadlineBaseMs, kPastMs);
  const struct
  {
    const char* name;
    qint64 size;
    std::chrono::milliseconds pause;
    int code;
  } rows[] = {
    {"a small package that trickles", small, std::chrono::milliseconds(5), 1501},
    {"a large package at full speed", large, std::chrono::milliseconds(0), 0},
  };
  int index = 0;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    RawBody body;
    // An explicit Content-Length lets the download size its deadline from the announced total
    // before any body arrives.
    body.head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(row.size) + "\r\n\r\n";
    // The trickle sends 1 byte per piece with a 5 ms pause, far inside the 20000 ms transfer
    // time-out. The fast row sends 64 KiB pieces without pauses.
    body.piece = row.pause.count() > 0 ? 1 : 64 * 1024;
    body.pause = row.pause;
    body.total = row.size;
    RawBodyServer peer(body);
    UpdateEndpoint service(peer.url(), 20000);
    const QString destination =
      packagesDir(QStringLiteral("2.9.2.%1-a").arg(++index)).filePath(QStringLiteral("S.exe"));
    QDir().mkpath(QFileInfo(destination).path());
    UpdateDownload download(service, QStringLiteral("/files/pkg"), destination,
                            sha1Hex(QByteArray(int(row.size), 'x')));
    bool started = false;
    // std::exchange returns the old flag, so the first reading is 0 and every later one reads
    // 700000 ms.
    download.setClock([&started] { return std::exchange(started, true) ? kPastMs : 0; });
    std::optional<int> code;
    QObject::connect(&download, &UpdateDownload::finish, [&](ResponseCode result) { code = toInt(result); });
    log.forget();
    download.startDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 10000));
    EXPECT_EQ(*code, row.code);
    // Only the stopped small package logs its 600 s deadline, and it leaves no destination.
    EXPECT_EQ(log.seen(QStringLiteral("stopped: not finished within 600 s")), row.code != 0);
    EXPECT_EQ(QFileInfo::exists(destination), row.code == 0);
  }
}

TEST_F(UpdateDownloadTest, NothingIsWrittenThroughALinkInTheCache)
{
  server->route("/files/pkg", HttpResponse::ok(Package));
  // The outside folder lies beyond the release folder. Every row checks that nothing was created
  // or changed through the link into it.
  const QString outside = root.filePath(QStringLiteral("outside"));
  struct Row
  {
    const char* name;
    const char* linkPath;  // below the release folder; empty: the release folder itself
    bool folder;           // the link leads to a folder, else to a file
    std::optional<int> code;
  };
  // nullopt means the release was refused outright. A link at the package itself still starts the
  // sequence and ends it with 1500.
  const Row rows[] = {
    {"release folder", "", true, std::nullopt},
    {"packages folder", "packages", true, std::nullopt},
    {"release record", "release.xml", false, std::nullopt},
    {"package", "packages/Setup.exe", false, 1500},
  };
  int index = 0;
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(QDir(outside).removeRecursively() || !QFileInfo::exists(outside));
    const QString target = row.folder ? outside : outside + QStringLiteral("/file");
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/file"), "keep"));
    const QString version = QStringLiteral("2.10.0.%1-a").arg(++index);
    const QString release = updateDir(version).path();
    // An empty linkPath yields the release folder with a trailing slash, which cleanPath removes
    // before the link is made.
    const QString link = QDir(release).filePath(QString::fromLatin1(row.linkPath));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QDir::cleanPath(link)).path()));
    ASSERT_TRUE(QFile::link(target, QDir::cleanPath(link)));
    log.forget();

    EXPECT_EQ(run(releaseXml(version, sha1Hex(Package))), row.code);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"file"});
    EXPECT_EQ(readFile(outside + QStringLiteral("/file")), "keep");
    // The link must still be a link afterwards: it is neither followed nor replaced.
    EXPECT_TRUE(QFileInfo(QDir::cleanPath(link)).isSymLink());
  }
}

TEST_F(UpdateDownloadTest, AFifoAtTheDestinationIsNeverOpened)
{
  server->route("/files/pkg", HttpResponse::ok(Package));
  const QString version = QStringLiteral("2.11.0.1-a");
  const QString destination = packagesDir(version).filePath(QStringLiteral("Setup.exe"));
  ASSERT_TRUE(QDir().mkpath(packagesDir(version).path()));
  // A FIFO sits where Setup.exe belongs. Opening it for reading would block until a writer came.
  ASSERT_EQ(::mkfifo(QFile::encodeName(destination).constData(), 0600), 0);
  // A writer can open a FIFO without waiting only while a reader holds it: the watch finds a
  // reader stuck on the FIFO, and lets it go.
  std::atomic<bool> done{false};
  std::atomic<bool> readerWaited{false};
  std::thread watch([&] {
    while (!done)
    {
      // A non-blocking write-only open of a FIFO succeeds only while some reader holds it open.
      // fstat then rules out a regular file that has already replaced the FIFO.
      const int fd = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat status = {};
      if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
        readerWaited = true;
      if (fd >= 0)
        ::close(fd);
      // The watch polls every 20 ms until run() returns and done stops it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::optional<int> code = run(releaseXml(version, sha1Hex(Package)));
  done = true;
  watch.join();

  EXPECT_FALSE(readerWaited);
  EXPECT_EQ(code, 0);
  // The destination ends up as a regular file with the package, so the FIFO was replaced rather
  // than opened.
  EXPECT_TRUE(readFile(destination) == Package);
}

TEST_F(UpdateDownloadTest, WorkerLogsTheSequence)
{
  const auto settings = makeSettings();
  UpdateWorker worker(server->baseUrl(), settings, 20000);
  // The worker requests the check feed from this path, which is served with one release pointing
  // at /files/pkg.
  server->route("/updater/products/7/check.xml", HttpResponse::ok(feed(releaseXml("2.7.0.0-a", sha1Hex(Package)))));
  server->route("/files/pkg", HttpResponse::ok(Package));
  worker.doCheck(QString());
  EXPECT_TRUE(log.waitForLine({"Download(s) finished (code: 0)"}, 20000));
  EXPECT_TRUE(log.seen(QStringLiteral("Downloaded: 2.7.0.0-a")));
  // Progress is logged as "N of M bytes" with a percentage, here 300000 of 300000 at 100%.
  EXPECT_TRUE(log.seen(QStringLiteral("Download 1 of 1 progress 300000 of 300000 bytes (100%)")));

  // A destination that cannot be opened ends the sequence inside the call: no "Downloaded" then.
  log.forget();
  server->route("/updater/products/7/check.xml", HttpResponse::ok(feed(releaseXml("2.7.0.1-a", "00"))));
  // A folder made at the destination's path cannot be opened as a file. The hash "00" never
  // matching makes sure a fetch could not succeed either.
  ASSERT_TRUE(QDir().mkpath(packagesDir(QStringLiteral("2.7.0.1-a")).filePath(QStringLiteral("Setup.exe"))));
  worker.doCheck(QString());
  EXPECT_TRUE(log.waitForLine({"Unable to download: 2.7.0.1-a"}, 20000));
  EXPECT_TRUE(log.seen(QStringLiteral("Download(s) finished (code: 1500)")));
  EXPECT_FALSE(log.seen(QStringLiteral("Downloaded: 2.7.0.1-a")));

  // An empty file: its total of 0 bytes shows 0 %.
  log.forget();
  server->route("/updater/products/7/check.xml",
                HttpResponse::ok(feed(releaseXml("2.7.0.2-a", sha1Hex(QByteArray())))));
  server->route("/files/pkg", HttpResponse::ok(QByteArray()));
  worker.doCheck(QString());
  EXPECT_TRUE(log.waitForLine({"Download(s) finished (code: 0)"}, 20000));
  EXPECT_FALSE(log.seen(QStringLiteral("nan"))) << "0 of 0 bytes is no number";
}

TEST(Sha1Stream, AgreesWithQtOverChunks)
{
  const QByteArray data = generatedBody(1 << 20, 9);
  // The 7-byte chunks do not divide 1 MiB, so the final partial chunk is exercised along with
  // whole ones.
  for (const int chunk : {1 << 20, 65536, 1000, 7})
  {
    SCOPED_TRACE(chunk);
    Sha1Stream stream;
    for (int offset = 0; offset < data.size(); offset += chunk)
      stream.addData(data.mid(offset, chunk));
    EXPECT_EQ(stream.hexDigest(), sha1Hex(data));
  }
  Sha1Stream stream;
  EXPECT_EQ(stream.hexDigest(), sha1Hex(QByteArray()));
  // Once a digest has been taken, the stream gives an empty string until reset().
  EXPECT_EQ(stream.hexDigest(), QString()) << "a finished stream gives nothing until reset";
  stream.reset();
  stream.addData("abc");
  // A fixed digest, independent of sha1Hex, checks that reset() starts the stream over cleanly.
  EXPECT_EQ(stream.hexDigest(), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
}
