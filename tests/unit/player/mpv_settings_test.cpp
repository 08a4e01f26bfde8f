// The settings the page writes through the "player" object, the attributes it reads and the
// quality profiles, over real libmpv (no video output, no audio device): each setting goes the
// page's way (set, deferred reply) and is read back from libmpv.

#include "bridge/BridgeServices.h"
#include "player/MPVEngine.h"
#include "player/VideoProfiles.h"
#include "unit/TestLog.h"
#include "unit/player/mpv_fixture.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <atomic>
#include <limits>
#include <memory>

DORV_GUARD_ERROR_LINES();

namespace
{
// The display policy as far as the audio delay asks it; the engine thread reads the rate.
class FakeDisplay : public DisplayService
{
public:
  // Mode info and the debug text are left empty because only the refresh rate matters to the audio
  // delay.
  QVariantMap currentModeInfo() const override { return {}; }
  void writeDebugInfo(QDebug&) const override {}
  // The rate is read from an atomic because the engine thread calls this while the test writes
  // `refreshRate` between rows.
  double currentRefreshRate() override { return refreshRate.load(); }
  // No switch is recorded; any switch or restore hands back a promise that is already resolved to
  // false, so a caller awaiting it goes straight on.
  std::shared_ptr<Promise<bool>> switchToBestVideoMode(float, int, int, std::optional<bool>, quint64) override
  {
    return settled();
  }
  std::shared_ptr<Promise<bool>> restorePreviousVideoMode(quint64) override { return settled(); }
  // Starts at 0, and each row of the audio delay test sets it before changing the fixed delays,
  // because the engine reads it when it works out the delay.
  std::atomic<double> refreshRate{0};

private:
  static std::shared_ptr<Promise<bool>> settled()
  {
    // The promise is resolved before it is returned, so whoever receives it finds it settled.
    auto promise = Promise<bool>::Create();
    promise->resolve(false);
    return promise;
  }
};

// libmpv's value as the option's text: flags as yes/no, numbers without trailing zeros, lists
// joined with ','.
QString textOf(const QVariant& value)
{
  // The switch is on the variant's own type, so an int64 property such as `demuxer-max-bytes`
  // falls through to `toString` and reads "50000000", not a double's text.
  switch (value.userType())
  {
    case QMetaType::Bool:
      return value.toBool() ? "yes" : "no";
    case QMetaType::Double:
      // `QString::number` keeps six significant digits, so a 4:3 aspect of 1.333333 reads
      // "1.33333" and 0.25 s reads "0.25".
      return QString::number(value.toDouble());
    case QMetaType::QVariantList:
      // A node array from libmpv, for example {stereo, 2.1}, becomes "stereo,2.1", the same text
      // the option is given as.
      return value.toStringList().join(',');
    default:
      return value.toString();
  }
}

class MPVSettingsTest : public MPVEngineFixture
{
protected:
  // The page's set of one setting: the code its deferred reply carries for it.
  int setting(const QString& name, const QVariant& value)
  {
    // The answer to a set carries a deferred index that `replyOf` waits on; the reply nests
    // result, then the setting's name, then errorCode. A name missing from the reply converts to 0
    // just like a success does.
    return replyOf(engine->set({{name, value}})).value("result").toMap().value(name).toMap().value("errorCode").toInt();
  }

  // The fallback text shows up in a failing expectation, which sets an unreadable property apart
  // from one that reads back empty.
  QString property(const QString& name) const { return textOf(engine->getProperty(name, "(unreadable)")); }
};

// The page's set: more entries than the engine has settings are refused at once, not dispatched.
TEST_F(MPVSettingsTest, ASetWithMoreEntriesThanSettingsIsRefusedAtOnce)
{
  // The keys must differ ("zoom0" to "zoom99999") because a QVariantMap keeps one value per key,
  // and only distinct keys exceed the engine's number of settings.
  QVariantMap many;
  for (int i = 0; i < 100000; ++i)
    many.insert(QStringLiteral("zoom%1").arg(i), 0);
  // The answer comes straight back with code 51 and a null result, with no deferred index to wait
  // for.
  EXPECT_EQ(engine->set(many), (QVariantMap{{"errorCode", 51}, {"result", QVariant()}}));
  // A one-entry set right after shows that the refused map left the engine able to take normal
  // sets.
  EXPECT_EQ(setting("zoom", 0), 0);
}

TEST_F(MPVSettingsTest, EachNamedSettingReachesLibmpv)
{
  // Marks libmpv's error line from the refused colour row below as expected, so the row's failure
  // is the one it provokes on purpose.
  TestLog::expectError("invalid color: 'not a colour'");
  struct Row
  {
    const char* name;
    QString setting;
    QVariant value;
    int code;
    // Each pair is a libmpv property and the text it must read after the set; rows that only check
    // the code leave it empty.
    std::vector<std::pair<QString, QString>> readBack;
  };
  // Rows run in order on one engine, and a refused row reads back what the rows before it left.
  // The refused passthrough map still reads "ac3,eac3,dts". The refused cache double keeps
  // 50000000. The refused colour keeps "#FFFF0000", the "center" alignment and the 45 font from
  // the rows above it, so nothing in that map after the colour was applied. Sizes map 100 to 45
  // and 150 to 67; 446 is the largest size whose font stays at 200.
  const Row rows[] = {
    // libmpv reads 2.0 back by its name.
    {"5.1 allows the layouts up to it", "audioChannelLayout", "5.1", 0, {{"audio-channels", "stereo,2.1,3.1,5.1"}}},
    {"7.1 allows all five", "audioChannelLayout", "7.1", 0, {{"audio-channels", "stereo,2.1,3.1,5.1,7.1"}}},
    {"auto leaves it to the device", "audioChannelLayout", "auto", 0, {{"audio-channels", "auto-safe"}}},
    {"an unknown layout allows all five",
     "audioChannelLayout",
     "9.2",
     0,
     {{"audio-channels", "stereo,2.1,3.1,5.1,7.1"}}},
    {"passthrough codecs are joined",
     "audioPassthroughCodecs",
     QStringList{"ac3", "eac3", "dts"},
     0,
     {{"audio-spdif", "ac3,eac3,dts"}}},
    {"passthrough codecs must be a list",
     "audioPassthroughCodecs",
     QVariantMap{{"ac3", true}},
     54,
     {{"audio-spdif", "ac3,eac3,dts"}}},
    {"the list of names is set joined with \",\", whichever names it holds",
     "audioPassthroughCodecs",
     QStringList{"ac3", "mp3", "aac"},
     0,
     {{"audio-spdif", "ac3,mp3,aac"}}},
    {"a page integer sizes the forward cache",
     "forwardCacheSize",
     qlonglong(50000000),
     0,
     {{"demuxer-max-bytes", "50000000"}}},
    {"libmpv refuses a cache size given as a double", "forwardCacheSize", 6e7, 54, {{"demuxer-max-bytes", "50000000"}}},
    {"the backward cache", "backwardCacheSize", qlonglong(20000000), 0, {{"demuxer-max-back-bytes", "20000000"}}},
    {"exclusive audio", "exclusiveAudioEnabled", true, 0, {{"audio-exclusive", "yes"}}},
    {"the audio device chosen by libmpv", "audioDevice", "auto", 0, {{"audio-device", "auto"}}},
    {"downmix normalisation", "normalizeDownmixedVolumeEnabled", true, 0, {{"audio-normalize-downmix", "yes"}}},
    {"subtitle delay in milliseconds", "subtitleDelay", 250, 0, {{"sub-delay", "0.25"}}},
    {"zoom 4 stretches", "zoom", 4, 0, {{"video-aspect-override", "-1"}, {"keepaspect", "no"}, {"panscan", "0"}}},
    {"zoom 0 keeps the aspect again",
     "zoom",
     0,
     0,
     {{"video-aspect-override", "-1"}, {"keepaspect", "yes"}, {"panscan", "0"}}},
    {"zoom 1 fills", "zoom", 1, 0, {{"keepaspect", "yes"}, {"panscan", "1"}}},
    {"zoom 2 forces 4:3", "zoom", 2, 0, {{"video-aspect-override", "1.33333"}, {"panscan", "0"}}},
    {"an unknown zoom is normal", "zoom", 9, 0, {{"video-aspect-override", "-1"}, {"keepaspect", "yes"}}},
    {"subtitle colours, top centre, size 150",
     "subtitleDisplay",
     QVariantMap{{"textColor", "#FFFF0000"}, {"textBorderColor", "#FF0000FF"}, {"position", 4}, {"size", 150}},
     0,
     {{"sub-color", "#FFFF0000"},
      {"sub-border-color", "#FF0000FF"},
      {"sub-align-y", "top"},
      {"sub-align-x", "center"},
      {"sub-font-size", "67"}}},
    {"middle right, size 100",
     "subtitleDisplay",
     QVariantMap{{"position", 8}, {"size", 100}},
     0,
     {{"sub-align-y", "center"}, {"sub-align-x", "right"}, {"sub-font-size", "45"}}},
    {"a refused colour stops the map",
     "subtitleDisplay",
     QVariantMap{{"textColor", "not a colour"}, {"position", 0}, {"size", 200}},
     54,
     {{"sub-color", "#FFFF0000"}, {"sub-align-y", "center"}, {"sub-font-size", "45"}}},
    // libmpv reads a colour back as #AARRGGBB.
    {"textColor and textBorderColor in libmpv's grey and grey/alpha forms",
     "subtitleDisplay",
     QVariantMap{{"textColor", "0.5"}, {"textBorderColor", "0.5/0.8"}},
     0,
     {{"sub-color", "#FF7F7F7F"}, {"sub-border-color", "#CC7F7F7F"}}},
    {"textColor and textBorderColor as r/g/b/a and r/g/b",
     "subtitleDisplay",
     QVariantMap{{"textColor", "1/0/0/0.5"}, {"textBorderColor", "0/0/1"}},
     0,
     {{"sub-color", "#7FFF0000"}, {"sub-border-color", "#FF0000FF"}}},
    {"textColor as #RRGGBB", "subtitleDisplay", QVariantMap{{"textColor", "#00FF00"}}, 0, {{"sub-color", "#FF00FF00"}}},
    {"five components are no colour",
     "subtitleDisplay",
     QVariantMap{{"textColor", "0.5/0.5/0.5/0.5/0.5"}},
     54,
     {{"sub-color", "#FF00FF00"}}},
    {"a size of the largest font", "subtitleDisplay", QVariantMap{{"size", 446}}, 0, {{"sub-font-size", "200"}}},
    {"a size beyond the largest font", "subtitleDisplay", QVariantMap{{"size", 447}}, 54, {{"sub-font-size", "200"}}},
    {"a size beyond an integer font", "subtitleDisplay", QVariantMap{{"size", 4.8e9}}, 54, {{"sub-font-size", "200"}}},
    {"a size beyond a float", "subtitleDisplay", QVariantMap{{"size", -1e39}}, 54, {{"sub-font-size", "200"}}},
    {"a size that is no number",
     "subtitleDisplay",
     QVariantMap{{"size", std::numeric_limits<double>::quiet_NaN()}},
     54,
     {{"sub-font-size", "200"}}},
    {"an unknown position sets nothing",
     "subtitleDisplay",
     QVariantMap{{"position", 12}},
     0,
     {{"sub-align-y", "center"}, {"sub-align-x", "right"}}},
    {"an audio map without an index", "audio", QVariantMap{{"index", QVariant()}}, 51, {}},
    {"an unknown profile", "videoProfile", "dorv-no-such-quality", 54, {}},
    {"an unknown name", "noSuchSetting", 1, 51, {}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The code is checked before the read-back, so a row with the wrong code still shows which
    // properties it changed.
    EXPECT_EQ(setting(row.setting, row.value), row.code);
    for (const auto& [name, expected] : row.readBack)
      EXPECT_EQ(property(name), expected) << name.toStdString();
  }
}

TEST_F(MPVSettingsTest, AC3TranscodingAddsAndRemovesItsFilter)
{
  // Each entry of libmpv's audio filter chain is read as "label:name", so the filter this setting
  // adds shows as "ac3:lavcac3enc".
  auto labels = [&] {
    QStringList out;
    for (const QVariant& filter : engine->getProperty("af", QVariantList()).toList())
      out << filter.toMap().value("label").toString() + ":" + filter.toMap().value("name").toString();
    return out;
  };
  EXPECT_EQ(setting("transcodeToAC3Enabled", true), 0);
  // Enabling a second time must not stack a second filter; the list below holds exactly one entry.
  EXPECT_EQ(setting("transcodeToAC3Enabled", true), 0);
  EXPECT_EQ(labels(), QStringList{"ac3:lavcac3enc"});
  // Disabling removes the filter again, and a repeated disable, with nothing left to remove, still
  // answers 0.
  EXPECT_EQ(setting("transcodeToAC3Enabled", false), 0);
  EXPECT_EQ(setting("transcodeToAC3Enabled", false), 0);  // nothing left to remove
  EXPECT_TRUE(labels().isEmpty());
}

TEST_F(MPVSettingsTest, TheAudioDelayAddsTheFixedDelayOfTheDisplaysRefreshRate)
{
  FakeDisplay display;
  engine->setDisplayService(&display);
  // The stored delay is 10 ms, and each row adds its fixed delay to it.
  ASSERT_EQ(setting("audioDelay", 10), 0);
  struct Row
  {
    const char* name;
    double refreshRate;
    QVariantMap fixed;
    double seconds;
  };
  // 23.976 Hz rounds to 24, so the "24Hz" entry applies: 120 + 10 ms = 0.13 s. At 50 Hz there is
  // no "50Hz" key, so "normal" is used: 40 + 10 = 0.05 s. With no map only the 10 ms stays, which
  // is 0.01 s.
  const Row rows[] = {
    {"23.976 Hz rounds to the 24 Hz delay", 23.976, {{"24Hz", 120}, {"normal", 40}}, 0.13},
    {"50 Hz has none of its own", 50, {{"24Hz", 120}, {"normal", 40}}, 0.05},
    {"no fixed delays", 50, {}, 0.01},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The rate is set before the fixed delays, because setting them is what makes the engine read
    // the rate again.
    display.refreshRate = row.refreshRate;
    ASSERT_EQ(setting("fixedAudioDelays", row.fixed), 0);
    // The fallback of -1 can never match an expected delay, so an unreadable property fails the
    // check.
    EXPECT_NEAR(engine->getProperty("audio-delay", -1).toDouble(), row.seconds, 1e-6);  // libmpv keeps a float
    // The stored delay stays; a new one takes the same fixed delay.
    ASSERT_EQ(setting("audioDelay", 10), 0);
    EXPECT_NEAR(engine->getProperty("audio-delay", -1).toDouble(), row.seconds, 1e-6);  // libmpv keeps a float
  }
}

TEST_F(MPVSettingsTest, BindingsGoingOffReleaseHeldKeysOnce)
{
  // libmpv names each command it runs at debug level.
  ASSERT_TRUE(engine->setProperty("msg-level", "cplayer=debug"));
  TestLog& log = TestLog::instance();
  const QString keyup = "Run command: keyup";
  log.forget();
  // The first switch off must release the held keys, so a keyup line is awaited.
  EXPECT_EQ(setting("allowBindings", false), 0);
  EXPECT_TRUE(log.waitForLine({keyup}, 10000));
  log.forget();
  // Switching off while already off, and switching back on, must not send another keyup.
  EXPECT_EQ(setting("allowBindings", false), 0);
  EXPECT_EQ(setting("allowBindings", true), 0);
  // A marker command behind them: once it is logged, a keyup would have been too.
  ASSERT_TRUE(engine->commandString("set volume 42"));
  EXPECT_TRUE(log.waitForLine({"Run command: set"}, 10000));
  // The marker's line has already been seen at this point, so a keyup that is still missing here
  // was never sent.
  EXPECT_FALSE(log.seen(keyup));
}

TEST_F(MPVSettingsTest, AttributesAnswerFromTheCachesAndTheProfileTable)
{
  // The list comes back in the profile table's order. Every profile needs a non-empty description,
  // and the last one has a fixed text.
  const QVariantList profiles = engine->getAttribute("videoProfileList").value.toList();
  const QStringList ids{"dorv-low-quality-angle", "dorv-low-quality",     "dorv-normal-quality-angle",
                        "dorv-normal-quality",    "dorv-high-quality",    "dorv-maximum-quality",
                        "dorv-ultra-quality",     "dorv-hurt-gpu-quality"};
  ASSERT_EQ(profiles.size(), ids.size());
  for (int i = 0; i < ids.size(); ++i)
  {
    EXPECT_EQ(profiles[i].toMap().value("id").toString(), ids[i]);
    EXPECT_FALSE(profiles[i].toMap().value("description").toString().isEmpty());
  }
  EXPECT_EQ(profiles[7].toMap().value("description").toString(), "Make My GPU Hurt");

  // The device list comes with the drain's first report of it.
  EXPECT_TRUE(
    QTest::qWaitFor([&] { return engine->getAttribute("audioDeviceList").code == ResponseCode::Success; }, 10000));
  EXPECT_FALSE(engine->getAttribute("audioDeviceList").value.toList().isEmpty());
  // The cached attribute must equal libmpv's own `demuxer-max-bytes`.
  EXPECT_EQ(engine->getAttribute("forwardCacheSize").value, engine->getProperty("demuxer-max-bytes", 0));

  // The cache follows libmpv's change, which the drain reports.
  ASSERT_EQ(setting("forwardCacheSize", qlonglong(40000000)), 0);
  // The attribute follows the set only after the drain reports the change, hence the poll.
  EXPECT_TRUE(
    QTest::qWaitFor([&] { return engine->getAttribute("forwardCacheSize").value.toLongLong() == 40000000; }, 10000));
  EXPECT_EQ(engine->getAttribute("noSuchAttribute").code, ResponseCode::UnknownAttribute);
}

TEST_F(MPVSettingsTest, EveryProfileIsAppliedAndReadBack)
{
  // Every profile is applied in turn, and each of its options is read back from libmpv.
  for (const VideoProfile& profile : videoProfiles())
  {
    SCOPED_TRACE(profile.id.toStdString());
    EXPECT_EQ(setting("videoProfile", profile.id), 0);
    for (const auto& [option, value] : profile.options)
    {
      if (option == "gpu-context")
        continue;  // no renderer named by the profiles exists here
      // A profile gives its shader list separated by ';', while `textOf` joins libmpv's list with
      // ','; for example "a;b" is expected as "a,b".
      const QString expected = option == "glsl-shaders" ? value.split(';').join(',') : value;
      EXPECT_EQ(property(option), expected) << option.toStdString();
    }
  }
  // After all profiles have been applied, the log holds exactly one line about leaving out
  // gpu-context.
  EXPECT_EQ(TestLog::instance().count("leave out 'gpu-context'"), 1);
}
}  // namespace
