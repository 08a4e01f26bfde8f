// The renderer choice and the surface-format probe. The choice sets application attributes, which
// count only before the application object exists: this binary brings its own main and builds its
// application in the probe tests, which run after the choice's.

#include "app/OpenGL.h"
#include "unit/TestLog.h"

#include <gmock/gmock.h>

#include <QGuiApplication>
#include <QSurfaceFormat>

#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
using Version = std::pair<int, int>;

Version versionOf(const QSurfaceFormat& format)
{
  return {format.majorVersion(), format.minorVersion()};
}

// The three flavours the choice picks from; exactly one is set after it.
constexpr Qt::ApplicationAttribute kFlavours[] = {Qt::AA_UseSoftwareOpenGL, Qt::AA_UseOpenGLES,
                                                  Qt::AA_UseDesktopOpenGL};

void resetChoice()
{
  for (Qt::ApplicationAttribute flavour : kFlavours)
    QCoreApplication::setAttribute(flavour, false);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
  QSurfaceFormat::setDefaultFormat(QSurfaceFormat());
}

std::vector<Qt::ApplicationAttribute> flavoursSet()
{
  std::vector<Qt::ApplicationAttribute> set;
  for (Qt::ApplicationAttribute flavour : kFlavours)
    if (QCoreApplication::testAttribute(flavour))
      set.push_back(flavour);
  return set;
}
}  // namespace

TEST(OpenGLVersionText, TwoNumbersJoinedByAPointOrThreeZero)
{
  const struct
  {
    const char* text;
    Version version;
  } cases[] = {
    {"2.1", {2, 1}},
    {"3.3", {3, 3}},
    {"4.10", {4, 10}},
    // Anything that is not two parts falls back to 3.0.
    {"", {3, 0}},
    {"3", {3, 0}},
    {"abc", {3, 0}},
    {"3.2.1", {3, 0}},
    // A part that is no number counts as 0.
    {"x.5", {0, 5}},
    {"2.y", {2, 0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OpenGL::parseVersion(QString::fromLatin1(c.text)), c.version);
  }
  EXPECT_EQ(OpenGL::parseVersion(QString()), Version(3, 0));
}

TEST(OpenGLChoice, RendererPicksOneFlavourAndTheStoredVersionBecomesTheCoreDefault)
{
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the choice must be tested before the application exists";
  TestLog& log = TestLog::instance();
  const struct
  {
    const char* name;
    QString renderer;
    QString surfaceFormat;
    const char* logged;
    Qt::ApplicationAttribute flavour;
    Version version;
  } cases[] = {
    {"missing renderer", QString(), QString(), "Selected angle renderer.", Qt::AA_UseOpenGLES, {3, 0}},
    {"angle", QStringLiteral("angle"), QStringLiteral("2.1"), "Selected angle renderer.", Qt::AA_UseOpenGLES, {2, 1}},
    {"software",
     QStringLiteral("software"),
     QStringLiteral("2.0"),
     "Selected software renderer.",
     Qt::AA_UseSoftwareOpenGL,
     {2, 0}},
    {"desktop",
     QStringLiteral("desktop"),
     QStringLiteral("abc"),
     "Selected desktop renderer.",
     Qt::AA_UseDesktopOpenGL,
     {3, 0}},
    // Names are matched as written; any other text means desktop OpenGL.
    {"other case",
     QStringLiteral("Software"),
     QStringLiteral("3"),
     "Selected Software renderer.",
     Qt::AA_UseDesktopOpenGL,
     {3, 0}},
    {"empty renderer", QStringLiteral(""), QStringLiteral(""), "Selected  renderer.", Qt::AA_UseDesktopOpenGL, {3, 0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    resetChoice();
    log.forget();
    OpenGL::selectRenderer(c.renderer, c.surfaceFormat);

    EXPECT_EQ(flavoursSet(), std::vector<Qt::ApplicationAttribute>{c.flavour});
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    const QSurfaceFormat chosen = QSurfaceFormat::defaultFormat();
    EXPECT_EQ(versionOf(chosen), c.version);
    EXPECT_EQ(chosen.profile(), QSurfaceFormat::CoreProfile);
    ASSERT_TRUE(log.waitForLine({QString::fromLatin1("Selecting surface format version: ")}));
    EXPECT_TRUE(log.seen(QString::fromLatin1("[OpenGL] ") + QString::fromLatin1(c.logged)));
  }
  resetChoice();
}

namespace
{
// The probe runs with an application: on the offscreen platform without a display, where no
// OpenGL context can be made.
class OpenGLProbe : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (!QCoreApplication::instance())
      application = new QGuiApplication(argc, argv);
  }

  void SetUp() override
  {
    QSurfaceFormat start;
    start.setVersion(3, 0);
    start.setProfile(QSurfaceFormat::CoreProfile);
    start.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(start);
    TestLog::instance().forget();
  }

  // The versions tried, in order, by a probe whose contexts can be made only for `creatable`.
  static std::vector<Version> probe(const QString& surfaceFormat, const std::set<Version>& creatable)
  {
    std::vector<Version> tried;
    OpenGL::probeVersions(surfaceFormat, [&](const QSurfaceFormat& format) {
      tried.push_back(versionOf(format));
      // Each try starts from the default as it stands, the selected profile included.
      EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
      EXPECT_EQ(format.depthBufferSize(), 24);
      return creatable.count(versionOf(format)) > 0;
    });
    return tried;
  }

  static inline int argc = 1;
  static inline char name[] = "opengl_test";
  static inline char* argv[] = {name, nullptr};
  static inline QGuiApplication* application = nullptr;  // lives until the process ends
};
}  // namespace

TEST_F(OpenGLProbe, KeepsTheFirstVersionThatCreatesAContext)
{
  const struct
  {
    const char* name;
    std::set<Version> creatable;
    std::vector<Version> tried;
    Version kept;
    int warnings;
  } cases[] = {
    {"3.0 works", {{3, 0}, {2, 1}, {2, 0}}, {{3, 0}}, {3, 0}, 0},
    {"2.1 first", {{2, 1}, {2, 0}}, {{3, 0}, {2, 1}}, {2, 1}, 1},
    {"only 2.0", {{2, 0}}, {{3, 0}, {2, 1}, {2, 0}}, {2, 0}, 2},
    // Nothing works: the selected default stays.
    {"none", {}, {{3, 0}, {2, 1}, {2, 0}}, {3, 0}, 3},
  };
  const TestLog& log = TestLog::instance();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    SetUp();
    const int warningsBefore = log.count("[OpenGL] Cannot create OpenGL context");
    const int keptBefore = log.count("[OpenGL] Setting default surface format");
    EXPECT_EQ(probe(QString(), c.creatable), c.tried);
    EXPECT_EQ(versionOf(QSurfaceFormat::defaultFormat()), c.kept);
    EXPECT_EQ(QSurfaceFormat::defaultFormat().profile(), QSurfaceFormat::CoreProfile);

    // One warning per version that failed; the kept one is logged unless none was.
    const int kept = c.creatable.empty() ? 0 : 1;
    (void)QTest::qWaitFor(
      [&] {
        return log.count("[OpenGL] Cannot create OpenGL context") - warningsBefore >= c.warnings &&
               log.count("[OpenGL] Setting default surface format") - keptBefore >= kept;
      },
      30000);
    EXPECT_EQ(log.count("[OpenGL] Cannot create OpenGL context") - warningsBefore, c.warnings);
    EXPECT_EQ(log.count("[OpenGL] Setting default surface format") - keptBefore, kept);
  }
}

TEST_F(OpenGLProbe, AStoredVersionIsNeverProbed)
{
  for (const char* stored : {"2.1", "abc", "3"})
  {
    SCOPED_TRACE(stored);
    SetUp();
    EXPECT_TRUE(probe(QString::fromLatin1(stored), {{3, 0}}).empty());
    EXPECT_EQ(versionOf(QSurfaceFormat::defaultFormat()), Version(3, 0));
  }
}

TEST_F(OpenGLProbe, WithoutOpenGLEveryVersionIsTriedAndTheDefaultStays)
{
  OpenGL::probeVersions(QStringLiteral("angle"), QString());
  TestLog& log = TestLog::instance();
  ASSERT_TRUE(log.waitForLine({QStringLiteral("Testing surface format version: 2.0")}));
  EXPECT_TRUE(log.seen(QStringLiteral("[OpenGL] Testing surface format version: 3.0")));
  EXPECT_TRUE(log.seen(QStringLiteral("[OpenGL] Testing surface format version: 2.1")));
  EXPECT_FALSE(log.seen(QStringLiteral("Setting default surface format")));
  EXPECT_EQ(versionOf(QSurfaceFormat::defaultFormat()), Version(3, 0));
  EXPECT_EQ(QSurfaceFormat::defaultFormat().depthBufferSize(), 24);
}

int main(int argc, char** argv)
{
  // No display and no GLX: the offscreen platform makes no OpenGL context.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
