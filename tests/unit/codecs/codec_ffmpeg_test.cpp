// The codec manager over Debian's real FFmpeg.
#include "codecs/CodecManager.h"
#include "platform/medialib/CodecRescan.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>

// Runs CodecManager against the FFmpeg linked into the test binary, with a fixed codecs folder,
// and checks what the refreshed installed lists hold. The first test checks that common decoders
// are present and chosen as best. The second counts the log lines for installed codecs that the
// manifest lacks, and the rescans that each refresh and initialize cause.
DORV_GUARD_ERROR_LINES();

namespace
{
CodecManager makeManager()
{
  // The second callback always answers false, and every manager made here uses the same folder.
  return CodecManager({[] { return QString("/data/Codecs/"); }, [] { return false; }});
}
}  // namespace

TEST(CodecManagerFFmpeg, CommonDecodersArePresentAfterTheFirstRefresh)
{
  CodecManager manager = makeManager();
  manager.updateCachedDecoders();
  for (const char* codec : {"h264", "hevc", "aac", "ac3", "eac3", "dca", "mp3", "truehd"})
  {
    SCOPED_TRACE(codec);
    // Read after a single refresh. The best choice must be a present driver, so a merely
    // downloadable manifest row would fail this.
    const auto& list = manager.decoders();
    EXPECT_TRUE(
      std::any_of(list.begin(), list.end(), [&](const CodecDriver& d) { return d.codec == codec && d.present; }));
    const auto best = manager.selectBestDecoder({false, true, false, codec, ""});
    ASSERT_TRUE(best);
    EXPECT_TRUE(best->present);
  }
  // FFmpeg's own decoder for msmpeg4v3 is called msmpeg4: it is appended and wins over the
  // manifest's downloadable row.
  const auto msmpeg4 = manager.selectBestDecoder({true, false, false, "msmpeg4v3", ""});
  ASSERT_TRUE(msmpeg4);
  EXPECT_EQ(msmpeg4->library, "msmpeg4");
  EXPECT_TRUE(msmpeg4->present);
  const auto ac3 = manager.selectBestEncoder("ac3");
  ASSERT_TRUE(ac3);
  EXPECT_EQ(ac3->library, "ac3");
}

TEST(CodecManagerFFmpeg, NonManifestCodecsAreLoggedOnceAndRescansCounted)
{
  CodecManager manager = makeManager();
  TestLog::instance().forget();
  const unsigned long rescans = medialib::rescanCount();
  manager.updateCachedDecoders();
  const size_t decoders = manager.decoders().size();
  const size_t encoders = manager.encoders().size();
  const QStringList first = TestLog::instance().lines().filter("Adding installed non-manifest codec");
  manager.updateCachedDecoders();
  manager.initialize();
  const QStringList later = TestLog::instance().lines().filter("Adding installed non-manifest codec");

  // Two refreshes and one initialize give three rescans, one per call.
  EXPECT_EQ(medialib::rescanCount(), rescans + 3);
  // FFmpeg has an eac3 and an msmpeg4 decoder and encoder, none of them in the manifest.
  EXPECT_EQ(first.filter("non-manifest codec eac3.").size(), 2);
  EXPECT_EQ(first.filter("non-manifest codec msmpeg4.").size(), 2);
  EXPECT_EQ(first.filter("non-manifest codec h264.").size(), 0);
  // Non-manifest lines come from the first refresh only: their count must equal the decoders past
  // 378 plus the encoders past 42. The later refresh and initialize add no line and no list entry.
  EXPECT_EQ(first.size(), int(decoders - 378 + encoders - 42));
  EXPECT_TRUE(later.isEmpty());
  EXPECT_EQ(manager.decoders().size(), decoders);
}
