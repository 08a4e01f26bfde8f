// The installed module's own initialisation runs once per module that is used: a module without
// the instance entry point is never initialised, however often a stream asks, and the usable
// module installed after it is initialised at its first lookup and not again. Its own binary,
// since the registry keeps what it loaded for the process.
#include "CdmTestSupport.h"
#include "cdm/CdmBridge.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

DORV_GUARD_ERROR_LINES();

using namespace cdmtest;

TEST(CdmBridgeModuleInit, EachModuleIsInitialisedOnceAndOnlyWhenItIsUsable)
{
  InstalledModule installation;
  testcdm::ModuleControl* unusable = InstalledModule::control(
    installation.install(QStringLiteral("4.10.2557.0-win-x64"), QStringLiteral(DORV_TEST_CDM_MODULE_WITHOUT_INSTANCE)));
  ASSERT_TRUE(unusable);
  auto urls = std::make_shared<FixedLicenseUrl>();
  LicenseServer licenses;
  urls->set(licenses.url());
  CdmHost::startup(urls);

  FormatContext context = formatContext("dash", 1);
  AVStream* stream = context->streams[0];
  ASSERT_TRUE(attachInitInfo(stream, initInfo(kWidevineId, kKeyId).get()));

  TestLog::instance().lines();
  for (int lookup = 0; lookup < 3; ++lookup)
  {
    EXPECT_EQ(cdmInitStream(context.get(), stream), 0);
    EXPECT_EQ(CdmHost::get(kWidevineId.data(), 16), nullptr);
  }
  EXPECT_EQ(unusable->stats().moduleInitializations, 0);
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter(QStringLiteral("No readable init data.")).size(), 3);
  EXPECT_EQ(lines.filter(QStringLiteral("lacks an entry point; not used.")).size(), 1)
    << lines.join(u'\n').toStdString();

  // A usable module installed later is taken at the next lookup, and initialised that once.
  testcdm::ModuleControl* usable = InstalledModule::control(installation.install());
  ASSERT_TRUE(usable);
  EXPECT_EQ(cdmInitStream(context.get(), stream), 1);
  CdmHost* const host = CdmHost::get(kWidevineId.data(), 16);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(CdmHost::get(kWidevineId.data(), 16), host);
  EXPECT_EQ(usable->stats().moduleInitializations, 1);
  EXPECT_EQ(usable->stats().instancesCreated, 1);
  EXPECT_EQ(unusable->stats().moduleInitializations, 0);
  EXPECT_EQ(licenses.posts(), 1);
  EXPECT_EQ(cdmCloseStream(context.get(), stream), 0);
  ASSERT_TRUE(usable->waitIdle(5000));
}
