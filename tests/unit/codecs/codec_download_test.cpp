// Codec download end to end: the fetch run and the media-server library against a loopback codec
// service, with archives made here.
#include "codecs/CodecFetcher.h"
#include "codecs/CodecManager.h"
#include "codecs/CodecManifest.h"
#include "core/CoroPromise.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/ZipMaker.h"
#include "platform/medialib/CodecRescan.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <DorvMediaServer/TikoCodecFetcher.h>
#include <DorvMediaServer/TikoSettings.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

DORV_GUARD_ERROR_LINES();

using testfixtures::HttpResponse;
using testfixtures::LoopbackHttpServer;

namespace
{
// A port that is free now on 127.0.0.1 (0 when none can be had).
quint16 freeLoopbackPort()
{
  // Binding to port 0 (sin_port is zeroed by the value-initialisation above) lets the kernel
  // choose a free port, which getsockname then reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  // The socket is closed so that the loopback service can bind the same port later; a failed
  // socket, bind or getsockname gives 0.
  if (fd >= 0)
    ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// The codec service is named before main: the loopback service of the whole run listens on the
// port chosen then.
const quint16 servicePort = freeLoopbackPort();
const EnvironmentValue serviceUrl("DORV_CODEC_SERVICE_URL",
                                  "http://127.0.0.1:" + QByteArray::number(servicePort) + "/codecs/");
// The timeout variable is left unset here; only the child process of
// AStalledServerIsGivenUpOnInTime sets it.
const EnvironmentValue serviceTimeout("DORV_CODEC_SERVICE_TIMEOUT_MS", std::nullopt);

LoopbackHttpServer& service()
{
  static auto* server = new LoopbackHttpServer(std::nullopt, servicePort);  // serves until the process ends
  return *server;
}

// The content of every driver archive unless a test supplies its own; installed files are compared
// byte for byte against it.
const QByteArray kDriverBytes = QByteArray("\x7f"
                                           "ELF driver bytes ") +
                                QByteArray(4000, 'x');

// The codec and the library get the same name; by default the driver is an external decoder that
// is not present.
CodecDriver driver(const QString& library, const QString& name, bool present = false, bool external = true,
                   CodecType type = CodecType::Decoder)
{
  CodecDriver d;
  d.type = type;
  d.codec = library;
  d.library = library;
  d.driver = name;
  d.present = present;
  d.external = external;
  return d;
}

QByteArray driverZip(const std::string& file, const QByteArray& bytes = kDriverBytes)
{
  return makeZip({{file, bytes}});
}

class CodecDownload : public ::testing::Test
{
protected:
  // Each test gets a fresh support folder, and so a fresh codecs folder. The shared server's
  // routes and recorded requests are cleared so that earlier tests cannot leak into this one.
  void SetUp() override
  {
    ASSERT_TRUE(m_support.isValid());
    ASSERT_TRUE(m_server.isListening());
    m_server.clearRoutes();
    m_server.clearRequests();
    TikoSettings::SetAppSupportDir(m_support.path().toStdString());
    // A trailing "/" is added so file names can be joined to the path directly.
    m_codecsDir = QString::fromStdString(TikoSettings::GetCodecsDir()) + "/";
    TestLog::instance().forget();
  }

  // What the codecs folder holds, hidden files included.
  QStringList folder() const
  {
    // Hidden and System entries are included so that leftover temporary files and dangling links
    // also count.
    return QDir(m_codecsDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
  QStringList requestedPaths() const
  {
    QStringList paths;
    for (const auto& request : m_server.requests())
      paths << QString::fromUtf8(request.path);
    return paths;
  }
  QByteArray fileBytes(const QString& name) const
  {
    QFile file(m_codecsDir + name);
    // "<missing>" makes an absent file compare unequal to any expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // The coroutine lambda awaits the fetch and stores its status in result. runFetcher returns
  // whatever has been stored by then; -1 means nothing was stored.
  int runFetcher(const std::vector<CodecDriver>& drivers)
  {
    CodecFetcher fetcher(m_codecsDir);
    int result = -1;
    [](std::shared_ptr<Promise<CodecFetcher::Result>> promise, int* out) -> std::shared_ptr<Promise<void>> {
      *out = int(co_await promise);
    }(fetcher.fetch(drivers), &result);
    return result;
  }

  QTemporaryDir m_support;
  // A reference to the process-wide server, so every test uses the port named in
  // DORV_CODEC_SERVICE_URL.
  LoopbackHttpServer& m_server = service();
  QString m_codecsDir;
};

TEST_F(CodecDownload, FetchesInOrderAndInstallsEachDriver)
{
  m_server.route("/codecs/decoders/h264.zip", HttpResponse::ok(driverZip("libh264_decoder.dylib")));
  m_server.route("/codecs/decoders/eac3_zra.zip", HttpResponse::ok(driverZip("libeac3_zra_decoder.dylib", "zra")));
  m_server.route("/codecs/encoders/libmp3lame.zip", HttpResponse::ok(driverZip("liblibmp3lame_encoder.dylib")));
  const unsigned long rescans = medialib::rescanCount();

  // h264 is listed twice but fetched once. eac3_zra is present yet not external, so it is fetched
  // anyway. The encoder is fetched from "encoders/".
  EXPECT_EQ(runFetcher({
              driver("h264", "h264"),
              driver("eac3_zra", "eac3_zra", true, false),
              driver("h264", "h264"),
              driver("libmp3lame", "libmp3lame", false, true, CodecType::Encoder),
            }),
            0);
  EXPECT_EQ(requestedPaths(), (QStringList{"/codecs/decoders/h264.zip", "/codecs/decoders/eac3_zra.zip",
                                           "/codecs/encoders/libmp3lame.zip"}));
  // One rescan for the whole run, not one per driver.
  EXPECT_EQ(medialib::rescanCount(), rescans + 1);
  EXPECT_EQ(folder(),
            (QStringList{"libeac3_zra_decoder.dylib", "libh264_decoder.dylib", "liblibmp3lame_encoder.dylib"}));
  EXPECT_EQ(fileBytes("libh264_decoder.dylib"), kDriverBytes);
  EXPECT_EQ(fileBytes("libeac3_zra_decoder.dylib"), "zra");

  // The ZRA driver is present now, and is fetched again on the next run, replacing the file.
  m_server.route("/codecs/decoders/eac3_zra.zip", HttpResponse::ok(driverZip("libeac3_zra_decoder.dylib", "zra 2")));
  m_server.clearRequests();
  // A present external driver (h264) is skipped, while the present non-external one (eac3_zra) is
  // fetched again.
  EXPECT_EQ(runFetcher({driver("eac3_zra", "eac3_zra", true, false), driver("h264", "h264", true)}), 0);
  EXPECT_EQ(requestedPaths(), QStringList{"/codecs/decoders/eac3_zra.zip"});
  EXPECT_EQ(fileBytes("libeac3_zra_decoder.dylib"), "zra 2");
}

TEST_F(CodecDownload, AnUnknownCodecStopsTheRunBeforeTheNext)
{
  m_server.route("/codecs/decoders/aac.zip", HttpResponse::ok(driverZip("libaac_decoder.dylib")));
  m_server.route("/codecs/decoders/ac3.zip", HttpResponse::ok(driverZip("libac3_decoder.dylib")));
  TestLog::expectError("does not know decoder nosuch");
  TestLog::expectError("Codec unknown");
  const unsigned long rescans = medialib::rescanCount();

  // The unknown codec fails the run with 1 before ac3 is asked for.
  EXPECT_EQ(runFetcher({driver("aac", "aac"), driver("nosuch", "nosuch"), driver("ac3", "ac3")}), 1);
  EXPECT_EQ(requestedPaths(), (QStringList{"/codecs/decoders/aac.zip", "/codecs/decoders/nosuch.zip"}));
  // aac was installed, but a failed run causes no rescan.
  EXPECT_EQ(medialib::rescanCount(), rescans);
  EXPECT_EQ(folder(), QStringList{"libaac_decoder.dylib"});
}

// Every downloadable driver of the manifest, asked for by its driver name, lands in the file the
// fetcher looks at (named by its library), among them the decoders whose two names differ
// ("roqvideo" is "libroq_decoder.dylib"); an archive holding the driver-named file is refused.
TEST_F(CodecDownload, EveryDownloadableManifestDriverLandsWhereTheFetcherLooks)
{
  std::vector<CodecDriver> drivers;
  int renamed = 0;
  for (const CodecType type : {CodecType::Decoder, CodecType::Encoder})
  {
    for (const CodecDriver& d :
         CodecManager::loadManifest(type == CodecType::Decoder ? decoderManifest() : encoderManifest(), type))
    {
      if (!d.external)
        continue;
      drivers.push_back(d);
      // Counts drivers whose driver name and library name differ; the ASSERT below fails if the
      // manifest's count of these changes.
      renamed += d.driver != d.library;
      // For example, decoder "roqvideo" is served at "/codecs/decoders/roqvideo.zip". Its entry
      // carries the library's file name, and its content is the library name, so each installed
      // file can be told apart.
      m_server.route("/codecs/" + codecTypeWord(type).toUtf8() + "s/" + d.driver.toUtf8() + ".zip",
                     HttpResponse::ok(driverZip(d.fileName().toStdString(), d.library.toUtf8())));
    }
  }
  ASSERT_EQ(renamed, 14);

  EXPECT_EQ(runFetcher(drivers), 0);
  for (const CodecDriver& d : drivers)
  {
    SCOPED_TRACE(d.driver.toStdString());
    QFile file(d.filePath(m_codecsDir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), d.library.toUtf8());
  }

  // The file the driver's name would give is another driver's, or none.
  QFile::remove(m_codecsDir + "libroq_decoder.dylib");
  m_server.route("/codecs/decoders/roqvideo.zip", HttpResponse::ok(driverZip("libroqvideo_decoder.dylib")));
  TestLog::expectError("[TikoCodecFetcher] The archive from");
  EXPECT_EQ(TikoCodecFetcher::FetchDecoder("roqvideo"), TikoCodecFetcher::Unavailable);
  EXPECT_TRUE(TestLog::instance().seen("is not libroq_decoder.dylib"));
  EXPECT_FALSE(QFileInfo::exists(m_codecsDir + "libroq_decoder.dylib"));
  EXPECT_FALSE(QFileInfo::exists(m_codecsDir + "libroqvideo_decoder.dylib"));
}

// A stale file is found under the library's name, a decoder whose names differ too, and replaced.
TEST_F(CodecDownload, AStaleDriverIsReplaced)
{
  // One expectation covers both loop passes.
  TestLog::expectError("is not known as installed - broken codec?");
  for (const auto& [library, name] : {std::pair{"hevc", "hevc"}, std::pair{"smacker", "smackvid"}})
  {
    SCOPED_TRACE(name);
    const QString file = QStringLiteral("lib%1_decoder.dylib").arg(QLatin1String(library));
    QFile stale(m_codecsDir + file);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    m_server.route("/codecs/decoders/" + QByteArray(name) + ".zip", HttpResponse::ok(driverZip(file.toStdString())));

    // The stale file, found under the library's name (smacker, not smackvid), is replaced by the
    // fetched bytes.
    EXPECT_EQ(runFetcher({driver(QLatin1String(library), QLatin1String(name))}), 0);
    EXPECT_EQ(fileBytes(file), kDriverBytes);
    // Only the driver itself remains; no temporary file is left beside it.
    EXPECT_EQ(folder(), QStringList{file});
    QFile::remove(m_codecsDir + file);
  }
}

TEST_F(CodecDownload, ADirectoryInTheDriversPlaceFailsTheRun)
{
  ASSERT_TRUE(QDir().mkpath(m_codecsDir + "libhevc_decoder.dylib"));
  m_server.route("/codecs/decoders/hevc.zip", HttpResponse::ok(driverZip("libhevc_decoder.dylib")));
  TestLog::expectError("is not known as installed - broken codec?");
  TestLog::expectError("Couldn't remove existing file. Aborting.");

  // The run fails before any request: the folder in the driver's place cannot be removed.
  EXPECT_EQ(runFetcher({driver("hevc", "hevc")}), 1);
  EXPECT_EQ(m_server.requestCount(), 0);

  // The library, asked directly, cannot put its file there either.
  TestLog::expectError("[TikoCodecFetcher] The archive from");
  EXPECT_EQ(TikoCodecFetcher::FetchDecoder("hevc"), TikoCodecFetcher::Unavailable);
  EXPECT_EQ(folder(), QStringList{"libhevc_decoder.dylib"});
  EXPECT_TRUE(QFileInfo(m_codecsDir + "libhevc_decoder.dylib").isDir());
}

TEST_F(CodecDownload, RefusedArchivesAndTransfersLeaveNothing)
{
  HttpResponse truncated = HttpResponse::ok(driverZip("libvp9_decoder.dylib"));
  // Truncated closes after half the body. unannouncedCut also omits the length, so the client
  // cannot tell the cut from a proper end and sees a damaged archive.
  truncated.closeAfter = truncated.body.size() / 2;
  HttpResponse unannouncedCut = truncated;
  unannouncedCut.omitLength = true;
  // One byte over 64 MiB of content, which is refused as larger than allowed.
  HttpResponse tooBig = HttpResponse::ok(driverZip("libvp9_decoder.dylib", QByteArray((64 << 20) + 1, '\0')));
  // A driver under a name that a null byte ends early for C.
  QByteArray nulInName = makeZip({{"libvp9_decoder.dylib#../x", kDriverBytes}});
  // Both names are 25 bytes, so swapping '#' for a null byte leaves every length field and offset
  // in the archive valid.
  nulInName.replace("libvp9_decoder.dylib#../x", QByteArray("libvp9_decoder.dylib\0../x", 25));
  // About 80 kB on the wire that a decoding client would unpack to 80 MiB, over the cap.
  HttpResponse compressedBomb = HttpResponse::ok(qCompress(QByteArray(80 << 20, '\0'), 9).mid(4));
  compressedBomb.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
  // 2^40 generated bytes with no length announced.
  HttpResponse endless = HttpResponse::generated(qint64(1) << 40);
  endless.omitLength = true;
  const struct
  {
    const char* name;
    HttpResponse response;
    const char* reason;
  } rows[] = {
    {"climbs out", HttpResponse::ok(makeZip({{"../libvp9_decoder.dylib", kDriverBytes}})),
     "is not libvp9_decoder.dylib"},
    {"in a folder", HttpResponse::ok(makeZip({{"sub/libvp9_decoder.dylib", kDriverBytes}})),
     "is not libvp9_decoder.dylib"},
    {"another driver", HttpResponse::ok(driverZip("libh264_decoder.dylib")), "is not libvp9_decoder.dylib"},
    {"a longer name", HttpResponse::ok(driverZip("libvp9_decoder.dylibx")), "is not libvp9_decoder.dylib"},
    {"null byte in the name", HttpResponse::ok(nulInName), "null byte"},
    {"two entries",
     HttpResponse::ok(makeZip({{"libvp9_decoder.dylib", kDriverBytes}, {"libvp8_decoder.dylib", kDriverBytes}})),
     "exactly one file"},
    {"no entries", HttpResponse::ok(makeZip({})), "is refused"},
    {"wrong name", HttpResponse::ok(driverZip("vp9.so")), "is not libvp9_decoder.dylib"},
    {"wrong kind", HttpResponse::ok(driverZip("libvp9_encoder.dylib")), "is not libvp9_decoder.dylib"},
    {"symlink", HttpResponse::ok(makeZip({{"libvp9_decoder.dylib", "/etc/passwd", true}})), "not a plain file"},
    {"too big", tooBig, "larger than allowed"},
    {"bad CRC", HttpResponse::ok(makeZipWithBadCrc("libvp9_decoder.dylib", kDriverBytes)), "CRC"},
    {"declares more than it holds",
     HttpResponse::ok(withDeclaredSizeGrown(driverZip("libvp9_decoder.dylib"), "libvp9_decoder.dylib", 100)),
     "declared size"},
    {"damaged and declares more",
     HttpResponse::ok(
       withDeclaredSizeGrown(makeZipWithBadCrc("libvp9_decoder.dylib", kDriverBytes), "libvp9_decoder.dylib", 1)),
     "declared size"},
    {"compressed on the wire", compressedBomb, "not a zip archive"},
    {"endless", endless, "larger than allowed"},
    {"not a zip", HttpResponse::ok("<html>hello</html>"), "not a zip archive"},
    {"truncated", truncated, "[TikoCodecFetcher] Downloading"},
    {"cut without a length", unannouncedCut, "not a zip archive"},
    {"server error", HttpResponse::statusOnly(500), "[TikoCodecFetcher] Downloading"},
    {"redirect", HttpResponse::redirect(302, m_server.url("/elsewhere/vp9.zip").toUtf8()), "answered 302"},
  };
  // The redirect target serves a valid archive, so only a followed redirect could succeed; the row
  // expects none.
  m_server.route("/elsewhere/vp9.zip", HttpResponse::ok(driverZip("libvp9_decoder.dylib")));
  // One expectation with the common prefix covers the error line of every row.
  TestLog::expectError("[TikoCodecFetcher] ");
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    m_server.route("/codecs/decoders/vp9.zip", row.response);
    m_server.clearRequests();
    EXPECT_EQ(TikoCodecFetcher::FetchDecoder("vp9"), TikoCodecFetcher::Unavailable);
    // Qt may send a GET again when the connection closes early; a redirect is never followed.
    const QStringList paths = requestedPaths();
    EXPECT_FALSE(paths.isEmpty());
    // Every request, retries included, is for vp9.zip; the redirect target is never asked for.
    EXPECT_EQ(paths.filter("/codecs/decoders/vp9.zip").size(), paths.size()) << paths.join(", ").toStdString();
    // The body is asked for, and counted, as sent.
    for (const auto& request : m_server.requests())
      EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_TRUE(folder().isEmpty()) << folder().join(", ").toStdString();
    const QStringList errors = TestLog::instance().lines().filter("[ERROR]");
    // Each row produces exactly one error line, and that line names the row's reason.
    EXPECT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    EXPECT_EQ(errors.filter(row.reason).size(), 1) << errors.join("\n").toStdString();
  }
}

// A link in the driver's place, to a file or to nowhere, is refused before anything is written:
// what it points at stays as it was.
TEST_F(CodecDownload, ALinkInTheDriversPlaceIsNeverWrittenThrough)
{
  m_server.route("/codecs/decoders/vp9.zip", HttpResponse::ok(driverZip("libvp9_decoder.dylib")));
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  QFile victim(outside.filePath("victim"));
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("the user's");
  victim.close();
  const QString place = m_codecsDir + "libvp9_decoder.dylib";
  TestLog::expectError("[TikoCodecFetcher] The archive from");
  for (const QString& target : {outside.filePath("victim"), outside.filePath("missing")})
  {
    SCOPED_TRACE(target.toStdString());
    QFile::remove(place);
    // The link points at a real file on the first pass and at a missing one on the second.
    ASSERT_TRUE(QFile::link(target, place));
    EXPECT_EQ(TikoCodecFetcher::FetchDecoder("vp9"), TikoCodecFetcher::Unavailable);
    EXPECT_TRUE(TestLog::instance().seen("a link stands in its place"));
    // The link itself is left as it was, not replaced by a file.
    EXPECT_EQ(QFileInfo(place).symLinkTarget(), target);
    EXPECT_EQ(folder(), QStringList{"libvp9_decoder.dylib"});
    // No file appears beside the victim, for example where the missing target would be.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"victim"});
    QFile check(outside.filePath("victim"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "the user's");
  }
}

// A link in place of the whole codecs folder is refused, on the next fetch as on the first: the
// run fails with "Codec unavailable", and nothing is written or removed where the link points.
TEST_F(CodecDownload, ALinkInPlaceOfTheCodecsFolderIsRefused)
{
  m_server.route("/codecs/decoders/vp9.zip", HttpResponse::ok(driverZip("libvp9_decoder.dylib")));
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  QString codecs = m_codecsDir;
  // The trailing slash is dropped so the link takes the place of the folder itself.
  codecs.chop(1);
  ASSERT_TRUE(QDir(codecs).removeRecursively());
  ASSERT_TRUE(QFile::link(outside.path(), codecs));
  QFile theirs(outside.filePath("libvp9_decoder.dylib"));
  ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
  theirs.write("theirs");
  theirs.close();
  TestLog::expectError("[MediaServer] Cannot create the codecs folder");
  TestLog::expectError("Codec unavailable");

  // With a link in its place, the codecs folder cannot be made and an empty path comes back.
  EXPECT_EQ(TikoSettings::GetCodecsDir(), "");
  EXPECT_EQ(runFetcher({driver("vp9", "vp9")}), 1);
  EXPECT_TRUE(TestLog::instance().seen("Codec unavailable"));
  EXPECT_TRUE(TestLog::instance().seen("a link stands in its place"));
  // The run fails before any request is sent.
  EXPECT_EQ(m_server.requestCount(), 0);
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"libvp9_decoder.dylib"});
  ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
  EXPECT_EQ(theirs.readAll(), "theirs");
  // No stale-file removal is attempted through the link.
  EXPECT_FALSE(TestLog::instance().seen("broken codec?")) << "nothing is removed through the link";
  EXPECT_TRUE(QFileInfo(codecs).isSymLink());
}

// Under AddressSanitizer freed memory stays resident in its quarantine, so the resident size
// says nothing about what the transfer holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTellsHeldMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTellsHeldMemory = false;
#else
constexpr bool kResidentSizeTellsHeldMemory = true;
#endif
#else
constexpr bool kResidentSizeTellsHeldMemory = true;
#endif

// The process's resident size in bytes now.
qint64 residentBytes()
{
  // The first field of statm is total pages and the second is resident pages; the resident count
  // times the page size gives bytes.
  std::ifstream statm("/proc/self/statm");
  qint64 pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * qint64(::sysconf(_SC_PAGESIZE));
}

// A body that never ends, plain or compressed on the wire, is cut at the cap while it arrives:
// the process never holds much more than the read buffer of it.
TEST_F(CodecDownload, AnEndlessBodyIsCutWithoutFillingMemory)
{
  HttpResponse endless = HttpResponse::generated(qint64(1) << 40);
  endless.omitLength = true;
  // Endless zeros in one deflate stream, on the wire as they compress.
  HttpResponse bomb = HttpResponse::ok(qCompress(QByteArray(160 << 20, '\0'), 9).mid(4));
  bomb.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
  TestLog::expectError("[TikoCodecFetcher] ");
  for (const HttpResponse& response : {endless, bomb})
  {
    m_server.route("/codecs/decoders/vp9.zip", response);
    const qint64 before = residentBytes();
    // A second thread samples the resident size every 2 ms while FetchDecoder blocks this one.
    // Both threads use these values, so they are atomic; only the sampler writes peak.
    std::atomic<qint64> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done)
      {
        peak = std::max(peak.load(), residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    EXPECT_EQ(TikoCodecFetcher::FetchDecoder("vp9"), TikoCodecFetcher::Unavailable);
    done = true;
    sampler.join();
    if (kResidentSizeTellsHeldMemory)
    {
      // Growth under 48 MiB, well below both 160 MiB and 2^40 bytes, so the body cannot have been
      // kept whole.
      EXPECT_LT(peak - before, qint64(48) << 20) << "grew by " << (peak - before);
    }
    EXPECT_TRUE(folder().isEmpty());
  }
}

TEST_F(CodecDownload, AStalledServerIsGivenUpOnInTime)
{
  // Without a child row, this only reruns the test in a child process with
  // DORV_CODEC_SERVICE_TIMEOUT_MS set to 1500 and checks that the child passed. The child runs the
  // body below.
  if (childRow().isEmpty())
  {
    EXPECT_TRUE(runInChild(QStringLiteral("1500 ms"), {{"DORV_CODEC_SERVICE_TIMEOUT_MS", "1500"}}));
    return;
  }
  HttpResponse stalled = HttpResponse::ok(driverZip("libvp9_decoder.dylib"));
  // The server sends 100 bytes and then nothing more while keeping the connection open.
  stalled.stallAfter = 100;
  m_server.route("/codecs/decoders/vp9.zip", stalled);
  m_server.route("/codecs/decoders/vp8.zip", HttpResponse::ok(driverZip("libvp8_decoder.dylib")));
  TestLog::expectError("[TikoCodecFetcher] Downloading");
  TestLog::expectError("Codec unavailable");

  // The stalled peer never ends the transfer: only the time limit can, and its line says so.
  EXPECT_EQ(runFetcher({driver("vp9", "vp9"), driver("vp8", "vp8")}), 1);
  EXPECT_TRUE(folder().isEmpty());
  // The failed vp9 download ends the run, so vp8 is never requested.
  EXPECT_EQ(m_server.requestCount("/codecs/decoders/vp8.zip"), 0);
  EXPECT_TRUE(TestLog::instance().seen("the time limit passed"));
}

TEST_F(CodecDownload, RequestsThatAreNeverSent)
{
  const struct
  {
    const char* name;
    std::optional<QByteArray> url;  // null: unset; "loopback": the run's own service
    const char* driver;
    TikoCodecFetcher::Status status;
  } rows[] = {
    {"no service", std::nullopt, "vp9", TikoCodecFetcher::Unavailable},
    {"empty service", "", "vp9", TikoCodecFetcher::Unavailable},
    {"plain http elsewhere", "http://codecs.example/", "vp9", TikoCodecFetcher::Unavailable},
    {"plain http by name", "http://localhost:1/", "vp9", TikoCodecFetcher::Unavailable},
    {"file scheme", "file:///tmp/", "vp9", TikoCodecFetcher::Unavailable},
    {"climbing name", "loopback", "../x", TikoCodecFetcher::UnknownCodec},
    {"slash in name", "loopback", "a/b", TikoCodecFetcher::UnknownCodec},
    {"query in name", "loopback", "vp9?x=1", TikoCodecFetcher::UnknownCodec},
    {"empty name", "loopback", "", TikoCodecFetcher::UnknownCodec},
  };
  TestLog::expectError("[TikoCodecFetcher] ");
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Rows marked "loopback" keep the run's own service, so they can run in this process.
    const bool ownService = row.url == "loopback";
    // Another service address is another environment: that row runs in a process of its own.
    if (childRow().isEmpty() && !ownService)
    {
      // The parent starts a child with this row's service address; a null URL leaves the variable
      // unset.
      EXPECT_TRUE(runInChild(QString::fromLatin1(row.name), {{"DORV_CODEC_SERVICE_URL", row.url}}));
    }
    else if (childRow().isEmpty() || childRow() == QLatin1String(row.name))
    {
      EXPECT_EQ(TikoCodecFetcher::FetchDecoder(row.driver), row.status);
    }
  }
  // Across every row, no request reaches the loopback service and no file is written.
  EXPECT_EQ(m_server.requestCount(), 0);
  EXPECT_TRUE(folder().isEmpty());
}

TEST_F(CodecDownload, DoesNotRunTheCallersEventLoop)
{
  m_server.route("/codecs/decoders/h264.zip", HttpResponse::ok(driverZip("libh264_decoder.dylib")));
  bool ranInside = false;
  // A queued call runs only when an event loop processes events.
  QMetaObject::invokeMethod(
    qApp, [&] { ranInside = true; }, Qt::QueuedConnection);
  // The call has not run by the time the download returns, so the fetch did not process this
  // thread's events while it waited.
  EXPECT_EQ(TikoCodecFetcher::FetchDecoder("h264"), TikoCodecFetcher::Downloaded);
  EXPECT_FALSE(ranInside) << "posted work ran while the caller waited for the download";
  // It runs as soon as events are processed, which shows it was queued all along.
  QCoreApplication::processEvents();
  EXPECT_TRUE(ranInside);
}
}  // namespace
