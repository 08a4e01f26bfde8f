// A module that reports its initialisation only after Initialize has returned is given up for the
// rest of the process: no host, and no second try. Its own binary, since the registry remembers.
#include "CdmTestSupport.h"
#include "cdm/CdmBridge.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

DORV_GUARD_ERROR_LINES();

using namespace cdmtest;

TEST(CdmBridgeLateInit, HostIsGivenUpUntilTheNextStart)
{
  InstalledModule installation;
  testcdm::ModuleControl* control = InstalledModule::control(installation.install());
  ASSERT_TRUE(control);
  testcdm::ModuleScript script;
  script.initSettle = testcdm::Settle::Held;
  control->setScript(script);
  auto urls = std::make_shared<FixedLicenseUrl>();
  LicenseServer licenses;
  urls->set(licenses.url());
  CdmHost::startup(urls);

  FormatContext context = formatContext("dash", 1);
  AVStream* stream = context->streams[0];
  ASSERT_TRUE(attachInitInfo(stream, initInfo(kWidevineId, kKeyId).get()));

  EXPECT_EQ(cdmInitStream(context.get(), stream), 0);
  EXPECT_EQ(CdmHost::get(kWidevineId.data(), 16), nullptr);
  EXPECT_EQ(control->stats().instancesCreated, 1);
  EXPECT_EQ(control->stats().instancesDestroyed, 1);

  // A module that would now answer in time is not asked again.
  script.initSettle = testcdm::Settle::InCall;
  control->setScript(script);
  control->releaseHeld();
  ASSERT_TRUE(control->waitIdle(5000));
  EXPECT_EQ(cdmInitStream(context.get(), stream), 0);
  EXPECT_EQ(control->stats().instancesCreated, 1);
  EXPECT_EQ(control->stats().moduleInitializations, 1);
  EXPECT_EQ(licenses.posts(), 0);
  EXPECT_EQ(TestLog::instance().lines().filter(QStringLiteral("No readable init data.")).size(), 2);
}
