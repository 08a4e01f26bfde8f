// Scores and choices: the driver score, the best driver over hand-made lists, and the required
// decoders of an item's tracks.
#include "FakeCodecListing.h"
#include "codecs/CodecManager.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

// DORV_GUARD_ERROR_LINES();
DORV_GUARD_ERROR_LINES();

namespace
{
// Builds a driver record in one call, with the library and driver fields set to the same name, so
// a test that later changes only `driver` (as the equality check does) starts from matching
// values. Profiles default to none and the type defaults to decoder.
CodecDriver driver(const QString& codec, const QString& library, bool present, bool external, QStringList profiles = {},
                   CodecType type = CodecType::Decoder)
{
  CodecDriver d;
  d.type = type;
  d.codec = codec;
  d.library = d.driver = library;
  d.present = present;
  d.external = external;
  d.profiles = std::move(profiles);
  return d;
}

QString chosen(const std::vector<CodecDriver>& list, const QString& codec, const QString& profile = {},
               bool disabled = false, CodecType type = CodecType::Decoder)
{
  const auto best = chooseBestDriver(list, type, codec, profile, disabled);
  return best ? best->library : QStringLiteral("<none>");
}

// Strips each log line's prefix. `mid` starts just after the first "] " of "] [", and `section`
// then keeps everything after the next "] ". For example, "[t] [INFO ] Finding x." becomes
// "Finding x.", and any leading spaces of the message are kept.
QStringList messages()
{
  QStringList lines = TestLog::instance().lines();
  for (QString& line : lines)
    line = line.mid(line.indexOf("] [") + 1).section("] ", 1);
  return lines;
}
}  // namespace

TEST(CodecDriver, DerivedValues)
{
  const CodecDriver h264 = driver("h264", "h264", false, true);
  // The file name comes from the library plus a type suffix. `filePath` joins it to the folder as
  // given, which here already ends in a slash.
  EXPECT_EQ(h264.fileName(), "libh264_decoder.dylib");
  EXPECT_EQ(h264.filePath("/data/Codecs/"), "/data/Codecs/libh264_decoder.dylib");
  EXPECT_EQ(driver("ac3", "ac3", false, true, {}, CodecType::Encoder).fileName(), "libac3_encoder.dylib");

  // Both judgements come from the library name alone. A "_zra" suffix makes a driver ZRA and
  // system, a bare "zra" is neither, and the suffixes _mf, _at and _cuvid mark system drivers.
  const struct
  {
    const char* library;
    bool zra;
    bool system;
    // clang-format off
  } rows[] = {
    {"eac3_zra", true, true}, {"_zra", true, true},     {"zra", false, false},      {"eac3_mf", false, true},
    {"eac3_at", false, true}, {"h264_cuvid", false, true}, {"h264", false, false}, {"mf", false, false},
  };
  // clang-format on
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.library);
    // Present and external are false in every row, so only the name can decide.
    const CodecDriver d = driver("x", row.library, false, false);
    EXPECT_EQ(d.isZRA(), row.zra);
    EXPECT_EQ(d.isSystem(), row.system);
  }

  // Equality ignores the profiles and both flags, nothing else.
  CodecDriver other = driver("h264", "h264", true, false, {"main"});
  // The two records differ in presence, external and profiles, yet compare equal.
  EXPECT_EQ(h264, other);
  other.driver = "h264_other";
  EXPECT_FALSE(h264 == other);
  // Same codec and library, but an encoder against a decoder, so the two are unequal.
  EXPECT_FALSE(h264 == driver("h264", "h264", false, true, {}, CodecType::Encoder));
}

TEST(CodecDriver, ScoresAndReasons)
{
  const struct
  {
    const char* name;
    CodecDriver driver;
    bool disabled;
    int score;
    const char* reason;
  } rows[] = {
    {"present", driver("h264", "h264", true, true), false, 15, "Non-system decoder h264 is present"},
    {"downloadable", driver("h264", "h264", false, true), false, 5, "Non-system decoder h264 is NOT present"},
    {"allowed system", driver("eac3", "eac3_mf", true, false), false, 10, "System decoder eac3_mf is whitelisted"},
    {"system off", driver("eac3", "eac3_mf", true, false), true, -1, "System decoder eac3_mf is NOT whitelisted"},
    {"system not listed", driver("h264", "h264_mf", true, false), false, -1,
     "System decoder h264_mf is NOT whitelisted"},
    {"zra present", driver("eac3", "eac3_zra", true, false), false, 2, "eac3_zra is a supported ZRA decoder"},
    {"zra, system off", driver("eac3", "eac3_zra", false, false), true, 2, "eac3_zra is a supported ZRA decoder"},
    {"system encoder", driver("aac", "aac_mf", true, false, {}, CodecType::Encoder), false, -1,
     "System decoder aac_mf is NOT whitelisted"},
  };
  // The rows give the score scale: a present non-system driver scores 15 and a downloadable one 5.
  // A whitelisted system decoder scores 10, and one that is disabled or not listed scores -1. ZRA
  // scores 2 whether present or not, and even with system decoders disabled. A system encoder is
  // refused with the decoder wording.
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The disabled setting is passed in at each call, not stored in the driver.
    const CodecScore score = row.driver.score(row.disabled);
    EXPECT_EQ(score.score, row.score);
    EXPECT_EQ(score.reason, row.reason);
  }
}

TEST(CodecSelection, BestDriverOverHandMadeLists)
{
  // The order is significant. For h264, h264_alt and h264_alt2 tie, and the earlier one must win.
  // Drivers scoring -1, such as wmav2_mf when disabled or any system encoder, are never chosen
  // even when they are the only candidate.
  const std::vector<CodecDriver> list = {
    driver("h264", "h264", false, true),
    driver("h264", "h264_alt", true, false),
    driver("h264", "h264_alt2", true, false),
    driver("eac3", "eac3_mf", true, false),
    driver("eac3", "eac3_zra", true, false),
    driver("truehd", "truehd_zra", true, false),
    driver("truehd", "truehd", false, true),
    driver("mlp", "mlp_zra", true, false),
    driver("mlp", "mlp", true, false),
    driver("hevc", "hevc_hw", false, true, {"main", "main 10"}),
    driver("hevc", "hevc", false, true),
    driver("vp9", "vp9_hw", true, false, {"profile 0"}),
    driver("wmav2", "wmav2_mf", true, false),
    driver("aac", "aac_mf", true, false, {}, CodecType::Encoder),
    driver("aac", "aac", false, true, {}, CodecType::Encoder),
    driver("mp3", "mp3_mf", true, false, {}, CodecType::Encoder),
  };
  const struct
  {
    const char* name;
    QString codec;
    QString profile;
    bool disabled;
    CodecType type;
    QString library;
  } rows[] = {
    {"present beats downloadable; equal scores keep the earlier", "h264", "", false, CodecType::Decoder, "h264_alt"},
    {"allowed system decoder beats ZRA", "eac3", "", false, CodecType::Decoder, "eac3_mf"},
    {"system decoders off: ZRA wins", "eac3", "", true, CodecType::Decoder, "eac3_zra"},
    {"downloadable beats present ZRA", "truehd", "", false, CodecType::Decoder, "truehd"},
    {"present beats ZRA", "mlp", "", false, CodecType::Decoder, "mlp"},
    {"profile listed", "hevc", "main 10", false, CodecType::Decoder, "hevc_hw"},
    {"profile missing: the unrestricted one", "hevc", "high 10", false, CodecType::Decoder, "hevc"},
    {"empty profile against a list", "vp9", "", false, CodecType::Decoder, "<none>"},
    {"only a disabled system decoder", "wmav2", "", true, CodecType::Decoder, "<none>"},
    {"no candidate", "av1", "", false, CodecType::Decoder, "<none>"},
    {"system encoder never chosen", "aac", "", false, CodecType::Encoder, "aac"},
    {"only a system encoder", "mp3", "", false, CodecType::Encoder, "<none>"},
    {"types do not mix", "h264", "", false, CodecType::Encoder, "<none>"},
  };
  // Rows with no candidate log an error line containing this text, so it is declared expected
  // before the loop.
  TestLog::expectError("No suitable");
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // For example, eac3 with disabled set scores eac3_mf at -1 and eac3_zra at 2, so the ZRA
    // driver wins. For truehd, the downloadable one (5) beats the present ZRA one (2).
    EXPECT_EQ(chosen(list, row.codec, row.profile, row.disabled, row.type), row.library);
  }
}

TEST(CodecSelection, LogLinesOfAChoice)
{
  const std::vector<CodecDriver> list = {
    driver("hevc", "hevc_hw", false, true, {"main", "main 10"}),
    driver("hevc", "hevc", true, true),
  };
  // hevc_hw lists profiles without "high 10", so it is dropped with a line of its own and never
  // scored. hevc is present and non-system, so it scores 15. av1 has no entry at all.
  TestLog::expectError("  No suitable decoder could be found for av1.");
  // Clears earlier lines so that `messages()` holds only these two choices.
  TestLog::instance().forget();
  chosen(list, "hevc", "high 10");
  chosen(list, "av1");
  EXPECT_EQ(messages(), (QStringList{
                          "Finding a suitable decoder for hevc.",
                          "  decoder hevc_hw doesn't support profile 'high 10'.",
                          "  Non-system decoder hevc is present.",
                          "  Best decoder is hevc (score=15).",
                          "Finding a suitable decoder for av1.",
                          "  No suitable decoder could be found for av1.",
                        }));
}

TEST(CodecSelection, RequiredDecodersOfAnItem)
{
  // The fake listing reports which codec libraries are installed. `updateCachedDecoders` must run
  // before any choice so the manager sees them.
  auto listing = std::make_shared<FakeCodecListing>();
  listing->report(CodecType::Decoder, "h264", "h264");
  listing->report(CodecType::Decoder, "eac3", "eac3_mf");
  listing->report(CodecType::Decoder, "eac3", "eac3_zra");
  bool disabled = false;
  // The second callback captures `disabled` by reference, so flipping it later changes the next
  // choice without rebuilding the manager.
  CodecManager manager({[] { return QString("/data/Codecs/"); }, [&] { return disabled; }, listing});
  manager.updateCachedDecoders();
  TestLog::expectError("No suitable decoder could be found for");
  TestLog::expectError("Unidentified codec: .");

  auto libraries = [&](const std::vector<TrackCodec>& tracks) {
    QStringList names;
    for (const CodecDriver& d : manager.requiredDecoders(tracks))
      names << d.library;
    return names;
  };
  const std::vector<TrackCodec> item = {
    {true, false, false, "h264", "high"},
    {false, false, true, "srt", ""},
    {false, true, false, "eac3", ""},
    {false, true, false, "truehd", ""},
  };
  // The srt track is skipped, and truehd, which finds no suitable decoder, simply drops out of the
  // result instead of failing it.
  EXPECT_EQ(libraries(item), (QStringList{"h264", "eac3_mf"}));
  disabled = true;
  // Same tracks; with system decoders disabled, eac3_mf falls to -1 and the ZRA driver takes its
  // place.
  EXPECT_EQ(libraries(item), (QStringList{"h264", "eac3_zra"})) << "the setting is read at every choice";

  TestLog::instance().forget();
  // Neither track yields a decoder. The subtitle gets an "Ignoring" line and atmos_x a
  // no-suitable-decoder line, one each.
  EXPECT_TRUE(libraries({{false, false, true, "pgs", ""}, {false, true, false, "atmos_x", ""}}).isEmpty());
  const QStringList lines = messages();
  EXPECT_EQ(lines.filter("Ignoring subtitle stream pgs.").size(), 1);
  EXPECT_EQ(lines.filter("  No suitable decoder could be found for atmos_x.").size(), 1);

  TestLog::instance().forget();
  // A track with an empty codec name yields nothing and logs exactly one error line.
  EXPECT_TRUE(libraries({{true, false, false, "", ""}}).isEmpty());
  EXPECT_EQ(TestLog::instance().lines().filter("[ERROR]").filter("Unidentified codec: .").size(), 1);
}

TEST(CodecSelection, RefreshMarksPresentAndAppendsEachUnknownCodecOnce)
{
  auto listing = std::make_shared<FakeCodecListing>();
  listing->report(CodecType::Decoder, "hevc", "hevc");
  listing->report(CodecType::Decoder, "eac3", "eac3_mf");
  CodecManager manager({[] { return QString("/data/Codecs/"); }, [] { return false; }, listing});
  TestLog::instance().forget();
  manager.updateCachedDecoders();
  // Reported after the first refresh, so only the second refresh can add it.
  listing->report(CodecType::Decoder, "av1", "libdav1d");
  manager.updateCachedDecoders();
  manager.updateCachedDecoders();

  // Three refreshes add each non-manifest codec once: eac3_mf and libdav1d make the "+ 2". hevc,
  // already known, is only marked present.
  EXPECT_EQ(manager.decoders().size(), 378u + 2);
  EXPECT_EQ(manager.encoders().size(), 42u);
  const QStringList lines = messages();
  EXPECT_EQ(lines.filter("Updating cached decoders.").size(), 3);
  EXPECT_EQ(lines.filter("Adding installed non-manifest codec").size(), 2);
  EXPECT_EQ(lines.filter("Adding installed non-manifest codec eac3_mf.").size(), 1);
  EXPECT_EQ(lines.filter("Adding installed non-manifest codec libdav1d.").size(), 1);
  EXPECT_EQ(lines.filter("Adding installed non-manifest codec hevc").size(), 0);
  // The known hevc entry now counts as both present and external.
  const auto hevc = manager.selectBestDecoder({true, false, false, "hevc", "main"});
  ASSERT_TRUE(hevc);
  EXPECT_TRUE(hevc->present);
  EXPECT_TRUE(hevc->external);
}
