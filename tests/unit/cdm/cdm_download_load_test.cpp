// The module from its publisher to the first clear packet: a loopback HTTPS publisher lists a
// version and serves the built test module in its archive, the download installs it, and the
// media library's callbacks load that installation, fetch a licence and decrypt a packet. The
// registry keeps what it loaded for the process, so this runs in a binary of its own.
#include "CdmTestSupport.h"
#include "cdm/CdmBridge.h"
#include "cdm/CdmDownload.h"
#include "cdm/CdmInstall.h"
#include "cdm/CdmRegistry.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/ZipMaker.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

DORV_GUARD_ERROR_LINES();

using namespace cdmtest;

namespace
{
// Stream side data of one system's protection data.
void addInitData(AVStream* stream, const Bytes& systemId, const Bytes& data)
{
  ASSERT_TRUE(attachInitInfo(stream, initInfo(systemId, data).get()));
}
}  // namespace

TEST(CdmDownloadLoad, ADownloadedModuleIsLoadedLicensedAndDecrypts)
{
  cacheFolder.reset();
  ASSERT_TRUE(QDir(cacheFolder.path()).mkdir(QStringLiteral("Widevine")));

  testfixtures::TestCertificateAuthority authority;
  authority.trustInProcess();
  testfixtures::LoopbackHttpServer publisher(authority.issueServerIdentity());
  QFile built(QStringLiteral(DORV_TEST_CDM_MODULE));
  ASSERT_TRUE(built.open(QIODevice::ReadOnly));
  publisher.route("/widevine-cdm/versions.txt", testfixtures::HttpResponse::ok("4.10.3000.0\n4.10.2000.0\n"));
  publisher.route("/edgedl/widevine-cdm/4.10.3000.0-win-x64.zip",
                  testfixtures::HttpResponse::ok(makeZip({{"widevinecdm.dll", built.readAll()}})));

  CdmDownloadService service;
  service.versionListBase = publisher.baseUrl();
  service.archiveBase = publisher.baseUrl();
  updateCdm(service);
  const InstalledCdm installed = findInstalledCdm();
  ASSERT_EQ(QDir(installed.folder).dirName(), QStringLiteral("4.10.3000.0-win-x64"));
  testcdm::ModuleControl* control =
    testcdm::moduleControl(QDir(installed.folder).filePath(QStringLiteral("widevinecdm.dll")).toStdString());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->stats().instancesCreated, 0);

  LicenseServer licenses;
  const auto urls = std::make_shared<FixedLicenseUrl>();
  urls->set(licenses.url());
  setLicenseUrlSource(urls);
  FormatContext context = formatContext("dash", 1);
  addInitData(context->streams[0], kWidevineId, kKeyId);
  ASSERT_EQ(cdmInitStream(context.get(), context->streams[0]), 1);
  EXPECT_EQ(control->stats().instancesCreated, 1);
  EXPECT_EQ(licenses.posts(), 1);

  const Bytes clear = clearBytes(4096);
  Packet packet = encryptedPacket(clear, sample(testcdm::Scheme::Cenc, {{16, 2000}, {80, 2000}}));
  EXPECT_EQ(cdmDecryptPacket(context.get(), packet.get()), 1);
  EXPECT_EQ(packetBytes(*packet), clear);
  EXPECT_EQ(cdmCloseStream(context.get(), context->streams[0]), 0);
}
