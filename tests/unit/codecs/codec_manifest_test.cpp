// The manifest tables as loaded and logged, and what initialize reports of the folder that main
// named to FFmpeg.
#include "FakeCodecListing.h"
#include "codecs/CodecManager.h"
#include "platform/medialib/CodecRescan.h"
#include "unit/ProcessEnvironment.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

DORV_GUARD_ERROR_LINES();

namespace
{
// As main names the codecs folder "/data/codecs/" before the first thread.
const EnvironmentValue externalLibs("FFMPEG_EXTERNAL_LIBS", "/data/codecs/");

int externalRows(std::span<const CodecManifestRow> table)
{
  return int(std::count_if(table.begin(), table.end(), [](const CodecManifestRow& row) { return row.external; }));
}

const CodecDriver* find(const std::vector<CodecDriver>& list, const QString& codec)
{
  auto it = std::find_if(list.begin(), list.end(), [&](const CodecDriver& driver) { return driver.codec == codec; });
  return it == list.end() ? nullptr : &*it;
}

CodecManager makeManager(std::shared_ptr<FakeCodecListing> listing, QString codecsDir = "/data/codecs/")
{
  return CodecManager({[codecsDir] { return codecsDir; }, [] { return false; }, std::move(listing)});
}
}  // namespace

TEST(CodecManifest, RowCountsAndWhatLoads)
{
  EXPECT_EQ(decoderManifest().size(), 387u);
  EXPECT_EQ(encoderManifest().size(), 48u);
  EXPECT_EQ(hwAccelManifest().size(), 14u);
  EXPECT_EQ(externalRows(decoderManifest()), 306);
  EXPECT_EQ(externalRows(encoderManifest()), 4);
  EXPECT_EQ(externalRows(hwAccelManifest()), 14);
  for (auto table : {decoderManifest(), encoderManifest(), hwAccelManifest()})
  {
    for (const CodecManifestRow& row : table)
      EXPECT_EQ(row.unused, 2) << row.codec;
  }

  const auto decoders = CodecManager::loadManifest(decoderManifest(), CodecType::Decoder);
  const auto encoders = CodecManager::loadManifest(encoderManifest(), CodecType::Encoder);
  EXPECT_EQ(decoders.size(), 378u);
  EXPECT_EQ(encoders.size(), 42u);
  for (const auto* list : {&decoders, &encoders})
  {
    for (const CodecDriver& driver : *list)
    {
      EXPECT_FALSE(driver.isSystem()) << "tagged rows are skipped: " << driver.library.toStdString();
      EXPECT_FALSE(driver.present);
    }
  }
  EXPECT_EQ(find(decoders, "eac3"), nullptr) << "every E-AC3 decoder row is tagged";
  EXPECT_EQ(find(decoders, "truehd"), nullptr);

  // vc1image has two identical rows, 4 and 239; both load.
  EXPECT_STREQ(decoderManifest()[3].codec, "vc1image");
  EXPECT_STREQ(decoderManifest()[238].codec, "vc1image");
  EXPECT_EQ(std::count_if(decoders.begin(), decoders.end(), [](auto& d) { return d.codec == "vc1image"; }), 2);
}

TEST(CodecManifest, NamesProfilesAndFlagsOfChosenRows)
{
  const struct
  {
    const char* codec;
    CodecType type;
    const char* driver;
    const char* library;
    bool external;
  } rows[] = {
    {"h264", CodecType::Decoder, "h264", "h264", true},
    {"msmpeg4v3", CodecType::Decoder, "msmpeg4", "msmpeg4v3", true},
    {"012v", CodecType::Decoder, "zero12v", "zero12v", false},
    {"eia_608", CodecType::Decoder, "cc_dec", "ccaption", false},
    {"mov_text", CodecType::Decoder, "mov_text", "movtext", false},
    {"srt", CodecType::Decoder, "subrip", "subrip", false},
    {"subviewer1", CodecType::Decoder, "subviewer1", "subviewer1", true},
    {"idcin", CodecType::Decoder, "idcinvideo", "idcin", true},
    {"8svx_exp", CodecType::Decoder, "eightsvx_exp", "eightsvx_exp", true},
    {"8svx_fib", CodecType::Decoder, "eightsvx_fib", "eightsvx_fib", true},
    {"adpcm_g722", CodecType::Decoder, "g722", "adpcm_g722", true},
    {"westwood_snd1", CodecType::Decoder, "ws_snd1", "ws_snd1", true},
    {"xma2", CodecType::Decoder, "xma2", "xma2", true},
    {"xsub", CodecType::Decoder, "xsub", "xsub", false},
    {"vorbis", CodecType::Encoder, "libvorbis", "libvorbis", false},
    {"h264", CodecType::Encoder, "libx264", "libx264", true},
    {"mp3", CodecType::Encoder, "libmp3lame", "libmp3lame", true},
    {"mov_text", CodecType::Encoder, "mov_text", "movtext", false},
    {"pcm_u32le", CodecType::Encoder, "pcm_u32le", "pcm_u32le", false},
  };
  const auto decoders = CodecManager::loadManifest(decoderManifest(), CodecType::Decoder);
  const auto encoders = CodecManager::loadManifest(encoderManifest(), CodecType::Encoder);
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.codec);
    const CodecDriver* driver = find(row.type == CodecType::Decoder ? decoders : encoders, row.codec);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->type, row.type);
    EXPECT_EQ(driver->driver, row.driver);
    EXPECT_EQ(driver->library, row.library);
    EXPECT_EQ(driver->external, row.external);
    EXPECT_TRUE(driver->profiles.isEmpty());
  }
  // The accelerators carry the only profiles, and are never loaded.
  EXPECT_STREQ(hwAccelManifest()[5].profiles, "main,main 10");
  EXPECT_STREQ(hwAccelManifest()[5].tag, "nvdec");
  EXPECT_STREQ(encoderManifest()[47].library, "eac3_zra");
}

TEST(CodecManager, ExternalLibsEscaping)
{
  const struct
  {
    const char* name;
    QString path;
    QString escaped;
  } rows[] = {
    {"windows folder", R"(C:\data\codecs/)", R"(C\:\\data\\codecs/)"},
    {"colon and backslash", R"(a:b\c)", R"(a\:b\\c)"},
    {"quote", "/home/o'neil/Codecs/", R"(/home/o\'neil/Codecs/)"},
    {"plain", "/data/Codecs/", "/data/Codecs/"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escapeExternalLibsPath(row.path), row.escaped);
  }
}

TEST(CodecManager, InitializeLogsTheFolderTheManifestAndInstalledCodecs)
{
  auto listing = std::make_shared<FakeCodecListing>();
  listing->report(CodecType::Decoder, "h264", "h264");
  listing->report(CodecType::Encoder, "aac", "aac_mf");
  CodecManager manager = makeManager(listing, "/data/codecs/");
  TestLog::instance().forget();
  const unsigned long rescans = medialib::rescanCount();

  manager.initialize();

  EXPECT_EQ(manager.codecsDir(), "/data/codecs/");
  EXPECT_STREQ(std::getenv("FFMPEG_EXTERNAL_LIBS"), "/data/codecs/");
  EXPECT_EQ(medialib::rescanCount(), rescans + 1);
  EXPECT_TRUE(manager.decoders().empty()) << "the installed lists are not kept";

  QStringList lines = TestLog::instance().lines().filter("[CodecManager] ");
  for (QString& line : lines)
    line = line.mid(line.indexOf("[CodecManager] ") + 15);
  ASSERT_GE(lines.size(), 12);
  EXPECT_EQ(lines[0], "Setting FFMPEG_EXTERNAL_LIBS to /data/codecs/");
  EXPECT_EQ(lines[1], "Codec manifest:");
  EXPECT_TRUE(QRegularExpression("^  Version: [0-9a-f]{7}-[0-9]{4}$").match(lines[2]).hasMatch()) << lines[2];
  EXPECT_EQ(lines[3], "  Variation: standard");
  EXPECT_EQ(lines[4], "  Decoders:");
  EXPECT_EQ(lines[5], "    h264");
  const int encodersAt = int(lines.indexOf("  Encoders:"));
  const int hwAt = int(lines.indexOf("  HWAccels:"));
  EXPECT_EQ(encodersAt - 5, 306);
  EXPECT_EQ(hwAt - encodersAt - 1, 4);
  EXPECT_EQ(lines[encodersAt + 1], "    h264 (libx264)");
  EXPECT_TRUE(lines.contains("    msmpeg4v3"));
  EXPECT_TRUE(lines.contains("    idcin"));
  EXPECT_TRUE(lines.contains("    iff_ilbm"));
  EXPECT_TRUE(lines.contains("    adpcm_g722"));
  EXPECT_TRUE(lines.contains("    8svx_fib (eightsvx_fib)"));
  EXPECT_EQ(lines[hwAt + 1], "    vc1 (vc1_nvdec)");
  EXPECT_EQ(lines.mid(hwAt + 15), (QStringList{"Installed decoders:", "  h264 (external: 0, present: 1)",
                                               "Installed encoders:", "  aac_mf (external: 0, present: 1)"}));
  for (const QString& line : TestLog::instance().lines())
    EXPECT_FALSE(line.contains("[ERROR]")) << line.toStdString();
}

// The environment is main's to write, before any thread: initialize leaves it as it found it,
// and says so when it names another folder than the library's.
TEST(CodecManager, InitializeNeverWritesTheEnvironment)
{
  CodecManager elsewhere = makeManager(std::make_shared<FakeCodecListing>(), R"(C:\data\codecs/)");
  TestLog::instance().forget();
  elsewhere.initialize();
  EXPECT_STREQ(std::getenv("FFMPEG_EXTERNAL_LIBS"), "/data/codecs/");
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter(R"(FFMPEG_EXTERNAL_LIBS is "/data/codecs/", not the codecs folder C\:\\data\\codecs/)").size(),
            1)
    << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.filter("Setting FFMPEG_EXTERNAL_LIBS").isEmpty());

  TestLog::expectError("There is no codecs folder");
  CodecManager none = makeManager(std::make_shared<FakeCodecListing>(), "");
  TestLog::instance().forget();
  none.initialize();
  EXPECT_EQ(none.codecsDir(), "");
  EXPECT_STREQ(std::getenv("FFMPEG_EXTERNAL_LIBS"), "/data/codecs/");
  EXPECT_EQ(TestLog::instance().lines().filter("There is no codecs folder").size(), 1);
}
