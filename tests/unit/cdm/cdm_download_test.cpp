// The module download against a loopback HTTPS publisher: the version choice, the installation,
// and every way a run can fail without leaving a folder behind.
#include "cdm/CdmDownload.h"
#include "cdm/CdmInstall.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/TestCdmControl.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/ZipMaker.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

// Runs updateCdm against a loopback HTTPS server whose routes each test sets, and checks the
// version chosen from the list, what is installed, which requests were made, and the exact lines
// each failure logs. Before each test the fixture empties the cache folder that DORV_CACHE_DIR
// names, makes its Widevine install folder again and drops earlier log lines. service() points
// both the version list and the archive at the server, run() calls updateCdm and returns just the
// run's own lines, and leftovers() lists the install folder and the cache folder so a test can
// show what a run leaves behind.
DORV_GUARD_ERROR_LINES();

using testfixtures::HttpResponse;
using testfixtures::LoopbackHttpServer;
using testfixtures::TestCertificateAuthority;

namespace
{
// Served as the module file; installed bytes are compared against it.
const QByteArray kModuleBytes = QByteArray("\x7f"
                                           "ELF module ") +
                                QByteArray(3000, 'm');
const QByteArray kListPath = "/widevine-cdm/versions.txt";
// A deadline set against a peer that stalls: seconds that a loopback connection and its TLS
// handshake never need, however busy the machine, so only the stall can end the request.
constexpr int kShortMs = 5000;

QByteArray archivePath(const QString& version)
{
  // For example, version 4.10.2710.0 gives /edgedl/widevine-cdm/4.10.2710.0-win-x64.zip.
  return "/edgedl/widevine-cdm/" + version.toUtf8() + "-win-x64.zip";
}

QByteArray moduleZip(const QByteArray& module = kModuleBytes)
{
  // Besides the module the archive holds a manifest and a file in a subfolder, so a test can check
  // the whole archive was extracted, not just the module.
  return makeZip({{"widevinecdm.dll", module}, {"manifest.json", "{}"}, {"lib/extra.txt", "extra"}});
}

// The cache folder, named before main; emptied for each test.
const EnvironmentFolder cacheFolder("DORV_CACHE_DIR");

class CdmDownload : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Empties the cache folder so no earlier test's installation or temporary files are counted.
    m_cache.reset();
    ASSERT_TRUE(m_cache.isValid());
    // The install folder exists by default; one test removes it to see the cache folder used
    // instead.
    ASSERT_TRUE(QDir(m_cache.path()).mkdir(QStringLiteral("Widevine")));
    ASSERT_TRUE(m_server.isListening());
    // Drops earlier lines so run() returns only this test's.
    TestLog::instance().forget();
  }

  CdmDownloadService service() const
  {
    CdmDownloadService s;
    // Both addresses point at the loopback server, over HTTPS.
    s.versionListBase = m_server.baseUrl();
    s.archiveBase = m_server.baseUrl();
    // The deadlines stay the service's own, far from any transfer here; a test of a deadline sets
    // it short against a peer that stalls.
    return s;
  }
  QString installDir() const { return QDir(m_cache.path()).filePath(QStringLiteral("Widevine")); }
  // Everything in the install folder and the cache folder, hidden entries too.
  QStringList leftovers() const
  {
    // Hidden and system entries are listed too, so a leftover temporary file cannot escape the
    // check; . and .. are left out.
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    return QDir(installDir()).entryList(all, QDir::Name) + QDir(m_cache.path()).entryList(all, QDir::Name);
  }
  // The run's own lines (the extractor's are its own business), without the line heads.
  QStringList run(const CdmDownloadService& s)
  {
    // updateCdm runs to its end before the log is read, so every line of the run is already there.
    updateCdm(s);
    QStringList lines;
    const QString context = QStringLiteral("[Widevine] ");
    for (const QString& line : TestLog::instance().lines())
      if (const int at = line.indexOf(context); at >= 0 && !line.contains(QStringLiteral("[Zip]")))
        lines << line.mid(at + context.size());
    return lines;
  }
  QStringList run() { return run(service()); }
  QList<QByteArray> paths() const
  {
    QList<QByteArray> out;
    for (const auto& request : m_server.requests())
      out << request.path;
    return out;
  }

  // A reference to the file's one cache folder, the folder DORV_CACHE_DIR names.
  const EnvironmentFolder& m_cache = cacheFolder;
  // The server's identity comes from an authority trusted in this process, so HTTPS requests to it
  // succeed.
  LoopbackHttpServer m_server{TestCertificateAuthority::trustedInProcess().issueServerIdentity()};
};

TEST_F(CdmDownload, InstallsTheNewestCountingVersionWhole)
{
  // Trimmed lines count; text around a version, another second number or fewer numbers do not.
  m_server.route(kListPath, HttpResponse::ok("4.10.2557.0\n 4.10.2710.0\r\n\n4.9.9999.0\n4.10.9999.0-x\n"
                                             "../4.10.9998.0\n4.10.9997\n4.10.2710.0\n4.10.2600.0",
                                             "text/plain"));
  // Counting lines are 4.10.2557.0, 4.10.2710.0 (twice, once after trimming) and 4.10.2600.0;
  // 4.10.9999.0-x, ../4.10.9998.0, 4.10.9997 and 4.9.9999.0 drop out, so 4.10.2710.0 is newest and
  // the only archive routed.
  m_server.route(archivePath(QStringLiteral("4.10.2710.0")), HttpResponse::ok(moduleZip(), "application/zip"));

  // A successful run logs nothing of its own.
  EXPECT_EQ(run(), QStringList());
  EXPECT_EQ(paths(), (QList<QByteArray>{kListPath, archivePath(QStringLiteral("4.10.2710.0"))}));
  // The install folder holds only the new version folder and the cache folder only the install
  // folder: no temporary files remain.
  EXPECT_EQ(leftovers(), (QStringList{QStringLiteral("4.10.2710.0-win-x64"), QStringLiteral("Widevine")}));
  const InstalledCdm found = findInstalledCdm();
  EXPECT_EQ(QDir(found.folder).dirName(), QStringLiteral("4.10.2710.0-win-x64"));
  QFile module(QDir(found.folder).filePath(QStringLiteral("widevinecdm.dll")));
  ASSERT_TRUE(module.open(QIODevice::ReadOnly));
  EXPECT_EQ(module.readAll(), kModuleBytes);
  // The subfolder entry was extracted along with the module.
  EXPECT_TRUE(QFile::exists(QDir(found.folder).filePath(QStringLiteral("lib/extra.txt"))));

  // Installed already: the list is read, nothing else happens and nothing is logged.
  m_server.clearRequests();
  EXPECT_EQ(run(), QStringList());
  // A second run with that version installed asks only for the list.
  EXPECT_EQ(paths(), QList<QByteArray>{kListPath});
}

TEST_F(CdmDownload, InstallsTheTestModuleIntoTheCacheFolderWithoutAnInstallFolderAndItLoads)
{
  // Without the install folder the version folder goes directly under the cache folder.
  ASSERT_TRUE(QDir(m_cache.path()).rmdir(QStringLiteral("Widevine")));
  QFile built(QStringLiteral(DORV_TEST_CDM_MODULE));
  ASSERT_TRUE(built.open(QIODevice::ReadOnly));
  m_server.route(kListPath, HttpResponse::ok("4.10.1.0\n"));
  m_server.route(archivePath(QStringLiteral("4.10.1.0")), HttpResponse::ok(moduleZip(built.readAll())));

  EXPECT_EQ(run(), QStringList());
  const InstalledCdm found = findInstalledCdm();
  EXPECT_EQ(found.folder, QDir(m_cache.path()).filePath(QStringLiteral("4.10.1.0-win-x64")));
  // A control is found for the installed file, so the real built module loads from the new folder.
  EXPECT_TRUE(testcdm::moduleControl(QDir(found.folder).filePath(QStringLiteral("widevinecdm.dll")).toStdString()));
}

HttpResponse withoutLength(HttpResponse response)
{
  // The server then sends no length, so a size cap can only be enforced while the body is read.
  response.omitLength = true;
  return response;
}

HttpResponse announcing(qint64 length, HttpResponse response)
{
  // The announced length may exceed the body, so a cap can be hit before any large transfer.
  response.declaredLength = length;
  return response;
}

HttpResponse stalledAfter(qint64 bytes, HttpResponse response)
{
  // Sets the byte count after which the server stops sending.
  response.stallAfter = bytes;
  return response;
}

TEST_F(CdmDownload, EveryFailureLogsOnceAndLeavesNoFolder)
{
  // A plain http server that the redirect rows point at; it must receive no request at all.
  LoopbackHttpServer plain;
  plain.route(kListPath, HttpResponse::ok("4.10.5.0"));
  plain.route(archivePath(QStringLiteral("4.10.5.0")), HttpResponse::ok(moduleZip()));
  const QByteArray zip = moduleZip();
  // A list whose newest line would come last, and an archive one byte over the cap. A body that
  // announces more than it has stalls rather than ends, so the run is stopped by its announced
  // size and not by the peer.
  const HttpResponse longList = HttpResponse::ok("4.10.5.0\n4.10.6.0\n");
  // The archive cap, 64 MiB = 67108864 bytes; the list cap in the rows is 64 * 1024 = 65536.
  constexpr qint64 kArchiveCap = 64 * 1024 * 1024;
  // The archive's full URL, as archive failure lines quote it.
  const QString archiveUrl = m_server.url(QString::fromUtf8(archivePath(QStringLiteral("4.10.5.0"))));
  // Each row: how the service is altered, the list and archive responses, and the exact lines
  // expected; rows that fail before any request leave the responses default.
  const struct
  {
    const char* name;
    // Optional; an empty change keeps service()'s settings.
    std::function<void(CdmDownloadService&)> change;
    HttpResponse list;
    HttpResponse archive;
    QStringList lines;
  } rows[] = {
    {"no addresses",
     [](CdmDownloadService& s) { s = CdmDownloadService(); },
     {},
     {},
     {"Failed to update CDM: no download address configured."}},
    {"plain http to another host",
     [](CdmDownloadService& s) { s.archiveBase = "http://192.0.2.1"; },
     {},
     {},
     {"Failed to update CDM: plain http download address is not a loopback address."}},
    {"another scheme",
     [](CdmDownloadService& s) { s.versionListBase = "ftp://127.0.0.1"; },
     {},
     {},
     {"Failed to update CDM: download address is not https."}},
    {"list refused",
     {},
     HttpResponse::statusOnly(403),
     {},
     {"Version list request returned code 403.", "Failed to update CDM: Bad response code on version list."}},
    {"archive missing",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::statusOnly(404),
     {QStringLiteral("Zip file request to %1 returned HTTP status code 404.").arg(archiveUrl),
      "Failed to update CDM: Bad response code on zip file."}},
    // A redirect down to plain http is not followed: the request ends with the redirect's status.
    {"list redirected to plain http",
     {},
     HttpResponse::redirect(301, plain.url(QString::fromUtf8(kListPath)).toUtf8()),
     {},
     {"Version list request returned code 301.", "Failed to update CDM: Bad response code on version list."}},
    {"archive redirected to plain http",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::redirect(302, plain.url(QString::fromUtf8(archivePath(QStringLiteral("4.10.5.0")))).toUtf8()),
     {QStringLiteral("Zip file request to %1 returned HTTP status code 302.").arg(archiveUrl),
      "Failed to update CDM: Bad response code on zip file."}},
    {"list over its cap",
     {},
     withoutLength(HttpResponse::generated(64 * 1024 + 1)),
     {},
     {"Version list request stopped: body is over the limit of 65536 bytes.",
      "Failed to update CDM: Version list request stopped."}},
    {"list announcing more than its cap",
     {},
     announcing(1 << 30, stalledAfter(9, longList)),
     {},
     {"Version list request stopped: announced size 1073741824 is over the limit of 65536 bytes.",
      "Failed to update CDM: Version list request stopped."}},
    {"list cut short by a stall",
     [](CdmDownloadService& s) { s.stallTimeoutMs = kShortMs; },
     stalledAfter(9, longList),
     {},
     {"Version list request returned error 5.", "Failed to update CDM: Network error in version list request."}},
    {"archive over its cap",
     {},
     HttpResponse::ok("4.10.5.0"),
     withoutLength(HttpResponse::generated(kArchiveCap + 1)),
     {QStringLiteral("Zip file request to %1 stopped: body is over the limit of 67108864 bytes.").arg(archiveUrl),
      "Failed to update CDM: Zip file request stopped."}},
    {"archive announcing more than its cap",
     {},
     HttpResponse::ok("4.10.5.0"),
     announcing(kArchiveCap + 1, stalledAfter(100, HttpResponse::ok(zip))),
     {QStringLiteral("Zip file request to %1 stopped: announced size 67108865 is over the limit of 67108864 bytes.")
        .arg(archiveUrl),
      "Failed to update CDM: Zip file request stopped."}},
    {"truncated archive",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::ok(zip.left(zip.size() - 30)),
     {"Failed to update CDM: Failed to extract zip file."}},
    {"entry climbing out",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::ok(makeZip({{"widevinecdm.dll", kModuleBytes}, {"../x", "escaped"}})),
     {"Failed to update CDM: Failed to extract zip file."}},
    {"no module",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::ok(makeZip({{"other.dll", kModuleBytes}})),
     {"Failed to update CDM: No module in zip file."}},
    {"module as a link",
     {},
     HttpResponse::ok("4.10.5.0"),
     HttpResponse::ok(makeZip({{"widevinecdm.dll", "/etc/passwd", true}})),
     {"Failed to update CDM: No module in zip file."}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    CdmDownloadService s = service();
    if (row.change)
      row.change(s);
    // Routes are cleared per row so one row's responses never answer the next.
    m_server.clearRoutes();
    m_server.route(kListPath, row.list);
    m_server.route(archivePath(QStringLiteral("4.10.5.0")), row.archive);
    const QStringList lines = run(s);
    EXPECT_EQ(lines, row.lines) << lines.join(u'\n').toStdString();
    // Whatever failed, only the install folder is left: no version folder, no temporary files.
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("Widevine")});
    // The "../x" entry must not have been written into the cache folder.
    EXPECT_FALSE(QFile::exists(QDir(m_cache.path()).filePath(QStringLiteral("x"))));
  }
  // Neither redirect to plain http was followed.
  EXPECT_EQ(plain.requestCount(), 0);
}

TEST_F(CdmDownload, ListAndArchiveFollowRedirectChainsUpToTheirLimit)
{
  const QByteArray archive = archivePath(QStringLiteral("4.10.5.0"));
  const QString archiveUrl = m_server.url(QString::fromUtf8(archive));
  const struct
  {
    const char* name;
    int listHops;
    int archiveHops;
    bool loop;
    QStringList lines;
  } rows[] = {
    {"two hops each", 2, 2, false, {}},
    {"three hops each", 3, 3, false, {}},
    {"a list nine hops away",
     9,
     0,
     false,
     {"Version list request stopped: more than 8 redirects.", "Failed to update CDM: Version list request stopped."}},
    {"an archive nine hops away",
     0,
     9,
     false,
     {QStringLiteral("Zip file request to %1 stopped: more than 8 redirects.").arg(archiveUrl),
      "Failed to update CDM: Zip file request stopped."}},
    {"an archive in a loop",
     0,
     2,
     true,
     {QStringLiteral("Zip file request to %1 stopped: more than 8 redirects.").arg(archiveUrl),
      "Failed to update CDM: Zip file request stopped."}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The version from the previous row is removed so each row downloads again; otherwise the run
    // would stop after reading the list.
    QDir(QDir(installDir()).filePath(QStringLiteral("4.10.5.0-win-x64"))).removeRecursively();
    m_server.clearRoutes();
    // The real list and archive, reached at the end of each chain.
    m_server.route("/list", HttpResponse::ok("4.10.5.0"));
    m_server.route("/archive", HttpResponse::ok(moduleZip()));
    // A chain of listHops redirects from the list path ending at /list; nine exceed the limit of
    // 8.
    if (row.listHops > 0)
      routeRedirectChain(m_server, kListPath, row.listHops, "/list");
    else
      m_server.route(kListPath, HttpResponse::ok("4.10.5.0"));
    if (row.archiveHops > 0)
      routeRedirectChain(m_server, archive, row.archiveHops, row.loop ? archive : QByteArray("/archive"));
    else
      m_server.route(archive, HttpResponse::ok(moduleZip()));
    EXPECT_EQ(run(), row.lines);
    const QString installed = findInstalledCdm().folder;
    // A version folder exists only for rows expected to log nothing.
    EXPECT_EQ(installed.isEmpty() ? QString() : QDir(installed).dirName(),
              row.lines.isEmpty() ? QStringLiteral("4.10.5.0-win-x64") : QString());
  }
}

// Both deadlines hold every request; the list must come whole within them first, so they are set
// to seconds a loopback list never needs, and the archive's peer never sends the rest.
TEST_F(CdmDownload, AStalledArchiveEndsAtTheTimeLimit)
{
  HttpResponse stalled = HttpResponse::ok(moduleZip());
  // The server stops after 100 bytes of the archive and never sends the rest.
  stalled.stallAfter = 100;
  m_server.route(kListPath, HttpResponse::ok("4.10.5.0"));
  m_server.route(archivePath(QStringLiteral("4.10.5.0")), stalled);
  const QString archiveUrl = m_server.url(QString::fromUtf8(archivePath(QStringLiteral("4.10.5.0"))));
  const QStringList expected{QStringLiteral("Zip file request to %1 returned error 5.").arg(archiveUrl),
                             QStringLiteral("Failed to update CDM: Network error in zip file request.")};
  const auto stallLimited = [](CdmDownloadService& s) { s.stallTimeoutMs = kShortMs; };
  // With a long stall allowance the request's own limit ends it.
  const auto timeLimited = [](CdmDownloadService& s) { s.requestTimeoutMs = kShortMs; };
  // Unary + turns each captureless lambda into a plain function pointer, giving both pairs the
  // same type for one initializer list.
  for (const auto& [name, change] : {std::pair{"stall", +stallLimited}, std::pair{"request time", +timeLimited}})
  {
    SCOPED_TRACE(name);
    CdmDownloadService s = service();
    change(s);
    EXPECT_EQ(run(s), expected);
    // A timed-out download leaves nothing behind either.
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("Widevine")});
  }
}

TEST_F(CdmDownload, AMissingCacheFolderIsNotCreated)
{
  // Removes the cache folder itself, so the run has nowhere to put its temporary folder.
  m_cache.remove();
  const QString missing = m_cache.path();
  m_server.route(kListPath, HttpResponse::ok("4.10.5.0"));
  m_server.route(archivePath(QStringLiteral("4.10.5.0")), HttpResponse::ok(moduleZip()));
  EXPECT_EQ(run(), QStringList{QStringLiteral("Failed to update CDM: Failed to create tmp directory.")});
  // The run fails rather than create the folder.
  EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(CdmDownload, WithoutConfiguredAddressesTheBuildDownloadsNothing)
{
  // Guards the premise: a build naming a publisher would make this test go to the network.
  ASSERT_TRUE(buildCdmDownloadService().versionListBase.isEmpty()) << "this build names a publisher";
  updateCdm();
  // One line, the failure over the missing address.
  EXPECT_EQ(TestLog::instance().lines().filter(QStringLiteral("[Widevine]")).size(), 1);

  // The program's start runs the same on a thread of its own.
  TestLog::instance().forget();
  startCdmUpdateThread();
  EXPECT_TRUE(
    TestLog::instance().waitForLine({QStringLiteral("[Widevine] Failed to update CDM: no download address")}));
  // With no address, no request ever reaches the server.
  EXPECT_EQ(m_server.requestCount(), 0);
}

}  // namespace
