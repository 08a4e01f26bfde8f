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

// Checks the built-in manifest tables and CodecManager's handling of them: each row's fields, name
// uniqueness, how loadManifest turns untagged rows into drivers, folder escaping, and what
// initialize logs. The tables are walked through kTables. Initialize runs against a
// FakeCodecListing that reports the installed codecs, with FFMPEG_EXTERNAL_LIBS held at
// "/data/codecs/" for the whole binary. Initialize is expected to read that variable and log it,
// never to change it.
DORV_GUARD_ERROR_LINES();

namespace
{
// As main names the codecs folder "/data/codecs/" before the first thread.
const EnvironmentValue externalLibs("FFMPEG_EXTERNAL_LIBS", "/data/codecs/");

// Returns the first driver with that codec, or nullptr; the pointer is valid only while the list
// lives.
const CodecDriver* find(const std::vector<CodecDriver>& list, const QString& codec)
{
  auto it = std::find_if(list.begin(), list.end(), [&](const CodecDriver& driver) { return driver.codec == codec; });
  return it == list.end() ? nullptr : &*it;
}

CodecManager makeManager(std::shared_ptr<FakeCodecListing> listing, QString codecsDir = "/data/codecs/")
{
  // The second callback always answers false, and the listing supplies what initialize and
  // refreshes see as installed.
  return CodecManager({[codecsDir] { return codecsDir; }, [] { return false; }, std::move(listing)});
}

bool sameRow(const CodecManifestRow& a, const CodecManifestRow& b)
{
  const auto text = [](const char* t) { return std::string(t ? t : "<none>"); };
  return text(a.codec) == text(b.codec) && a.external == b.external && text(a.driver) == text(b.driver) &&
         text(a.library) == text(b.library) && text(a.profiles) == text(b.profiles) && text(a.tag) == text(b.tag);
}

struct NamedTable
{
  const char* name;
  std::span<const CodecManifestRow> rows;
};
// Spans from the manifest functions, walked by the table checks below, with the names shown in
// trace messages.
const NamedTable kTables[] = {
  {"decoders", decoderManifest()},
  {"encoders", encoderManifest()},
  {"hardware accelerators", hwAccelManifest()},
};
}  // namespace

// Every row can be used as it stands: names that may go into a URL and a file name, flags and tags
// from their sets, a tag that the library name carries, profiles without empty names.
TEST(CodecManifest, EveryRowsFieldsAreValid)
{
  const QRegularExpression name("^[a-z0-9_]+$");
  // Comma-separated names of lowercase letters, digits and spaces, none of them empty: "main,main
  // 10" matches, while "main,,x" and a trailing comma do not.
  const QRegularExpression profiles("^[a-z0-9 ]+(,[a-z0-9 ]+)*$");
  const QStringList tags = {"mf", "nvdec", "dxva2", "qsv", "nvenc", "zra"};
  for (const NamedTable& table : kTables)
  {
    for (size_t i = 0; i < table.rows.size(); ++i)
    {
      const CodecManifestRow& row = table.rows[i];
      // Rows are traced 1-based so the message matches a count through the table.
      SCOPED_TRACE(std::string(table.name) + " row " + std::to_string(i + 1));
      for (const char* text : {row.codec, row.driver, row.library})
      {
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(name.match(QString::fromLatin1(text)).hasMatch()) << text;
      }
      EXPECT_TRUE(row.external == 0 || row.external == 1) << row.external;
      EXPECT_EQ(row.unused, 2);
      if (row.profiles)
      {
        EXPECT_TRUE(profiles.match(QString::fromLatin1(row.profiles)).hasMatch()) << row.profiles;
      }
      if (row.tag)
      {
        EXPECT_TRUE(tags.contains(QString::fromLatin1(row.tag))) << row.tag;
        // The tag must be the library's suffix after an underscore, as in library vc1_nvdec with
        // tag nvdec.
        EXPECT_TRUE(QString::fromLatin1(row.library).endsWith(u'_' + QString::fromLatin1(row.tag))) << row.library;
      }
    }
  }
}

// Within a table a driver name stands for one library and a library name for one driver, so that
// the service's name and the file in the codecs folder name each other; the one repeated row
// (vc1image) repeats whole.
TEST(CodecManifest, NamesAreUnique)
{
  for (const NamedTable& table : kTables)
  {
    SCOPED_TRACE(table.name);
    for (size_t i = 0; i < table.rows.size(); ++i)
    {
      // Each unordered pair is compared once. A fully identical pair is allowed only for vc1image
      // and skips the name checks.
      for (size_t j = i + 1; j < table.rows.size(); ++j)
      {
        const CodecManifestRow& a = table.rows[i];
        const CodecManifestRow& b = table.rows[j];
        if (sameRow(a, b))
        {
          EXPECT_STREQ(a.codec, "vc1image") << "rows " << i + 1 << " and " << j + 1 << " repeat";
          continue;
        }
        EXPECT_STRNE(a.driver, b.driver) << "rows " << i + 1 << " and " << j + 1;
        EXPECT_STRNE(a.library, b.library) << "rows " << i + 1 << " and " << j + 1;
      }
    }
  }
}

// The loader keeps every untagged row, in the table's order and with its fields, and nothing else.
TEST(CodecManifest, LoadsEveryUntaggedRowAsItStands)
{
  for (const CodecType type : {CodecType::Decoder, CodecType::Encoder})
  {
    const auto table = type == CodecType::Decoder ? decoderManifest() : encoderManifest();
    const std::vector<CodecDriver> loaded = CodecManager::loadManifest(table, type);
    // Loaded drivers are matched to untagged rows in lockstep, and the final check makes sure no
    // driver is left over.
    size_t next = 0;
    for (const CodecManifestRow& row : table)
    {
      if (row.tag)
        continue;
      SCOPED_TRACE(row.codec);
      ASSERT_LT(next, loaded.size());
      const CodecDriver& driver = loaded[next++];
      EXPECT_EQ(driver.type, type);
      EXPECT_EQ(driver.codec, QLatin1String(row.codec));
      EXPECT_EQ(driver.driver, QLatin1String(row.driver));
      EXPECT_EQ(driver.library, QLatin1String(row.library));
      EXPECT_EQ(driver.external, row.external == 1);
      // A null profiles field must give an empty list, and a non-null one must join back with
      // commas to the same text.
      EXPECT_EQ(driver.profiles.join(u','), QLatin1String(row.profiles ? row.profiles : ""));
      EXPECT_FALSE(driver.present);
      EXPECT_FALSE(driver.isSystem()) << "a system driver comes only from FFmpeg's own list";
    }
    EXPECT_EQ(next, loaded.size());
  }
  const auto decoders = CodecManager::loadManifest(decoderManifest(), CodecType::Decoder);
  // Tagged rows are never loaded, so a codec that has only tagged rows is absent.
  EXPECT_EQ(find(decoders, "eac3"), nullptr) << "every E-AC3 decoder row is tagged";
  EXPECT_EQ(find(decoders, "truehd"), nullptr);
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
    {"roq", CodecType::Decoder, "roqvideo", "roq", true},
    {"smackvideo", CodecType::Decoder, "smackvid", "smacker", true},
    {"ra_288", CodecType::Decoder, "real_288", "ra_288", true},
    {"4xm", CodecType::Decoder, "fourxm", "fourxm", true},
    {"png", CodecType::Decoder, "png", "png", false},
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
  // These rows have codec names that differ from their driver or library names, such as 012v
  // loading as zero12v, so the lookup goes by codec.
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
  // The version must be seven hex digits, a hyphen and four digits.
  EXPECT_TRUE(QRegularExpression("^  Version: [0-9a-f]{7}-[0-9]{4}$").match(lines[2]).hasMatch()) << lines[2];
  EXPECT_EQ(lines[3], "  Variation: standard");
  EXPECT_EQ(lines[4], "  Decoders:");
  EXPECT_EQ(lines[5], "    h264");
  // Decoder lines run from index 5 up to the Encoders header, so 306 decoders are listed, then 4
  // encoder lines come before HWAccels.
  const int encodersAt = int(lines.indexOf("  Encoders:"));
  const int hwAt = int(lines.indexOf("  HWAccels:"));
  EXPECT_EQ(encodersAt - 5, 306);
  EXPECT_EQ(hwAt - encodersAt - 1, 4);
  // A codec whose library name differs is shown with the library in parentheses; when the two
  // match, only the codec appears.
  EXPECT_EQ(lines[encodersAt + 1], "    h264 (libx264)");
  EXPECT_TRUE(lines.contains("    msmpeg4v3"));
  EXPECT_TRUE(lines.contains("    idcin"));
  EXPECT_TRUE(lines.contains("    iff_ilbm"));
  EXPECT_TRUE(lines.contains("    adpcm_g722"));
  EXPECT_TRUE(lines.contains("    8svx_fib (eightsvx_fib)"));
  EXPECT_EQ(lines[hwAt + 1], "    vc1 (vc1_nvdec)");
  // Fourteen accelerator lines follow HWAccels, then the installed lists, which show the library
  // names the fake listing reported, with their flags.
  EXPECT_EQ(lines.mid(hwAt + 15), (QStringList{"Installed decoders:", "  h264 (external: 0, present: 1)",
                                               "Installed encoders:", "  aac_mf (external: 0, present: 1)"}));
  // A normal initialize must log no error line at all.
  for (const QString& line : TestLog::instance().lines())
    EXPECT_FALSE(line.contains("[ERROR]")) << line.toStdString();
}

// The environment is main's to write, before any thread: initialize leaves it as it found it,
// and says so when it names another folder than the library's.
TEST(CodecManager, InitializeNeverWritesTheEnvironment)
{
  // A folder unlike the environment value is reported once, printed in its escaped form, and no
  // Setting line appears.
  CodecManager elsewhere = makeManager(std::make_shared<FakeCodecListing>(), R"(C:\data\codecs/)");
  TestLog::instance().forget();
  elsewhere.initialize();
  EXPECT_STREQ(std::getenv("FFMPEG_EXTERNAL_LIBS"), "/data/codecs/");
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter(R"(FFMPEG_EXTERNAL_LIBS is "/data/codecs/", not the codecs folder C\:\\data\\codecs/)").size(),
            1)
    << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.filter("Setting FFMPEG_EXTERNAL_LIBS").isEmpty());

  // An empty folder logs the error once, keeps codecsDir empty and leaves the variable untouched.
  TestLog::expectError("There is no codecs folder");
  CodecManager none = makeManager(std::make_shared<FakeCodecListing>(), "");
  TestLog::instance().forget();
  none.initialize();
  EXPECT_EQ(none.codecsDir(), "");
  EXPECT_STREQ(std::getenv("FFMPEG_EXTERNAL_LIBS"), "/data/codecs/");
  EXPECT_EQ(TestLog::instance().lines().filter("There is no codecs folder").size(), 1);
}
