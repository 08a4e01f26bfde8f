// Packets through the host and the test module: what reaches the module, what the packet holds
// afterwards, and the one-time failure report.
#include "CdmTestSupport.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

// Calls CdmHost::decrypt directly on a host built for each test from the loaded test module, and
// checks what reaches the module, the packet's bytes and side data afterwards, and the log. SetUp
// resets the module's control, builds the host with the module's create function and the fixture's
// licence URL source, starts stream 0 with the Widevine box, then scripts the module to record
// each decrypt's input and drains the log. TearDown destroys the host before resetting the control
// again.
DORV_GUARD_ERROR_LINES();

using namespace cdmtest;
using testcdm::Scheme;
using testcdm::Subsample;

namespace
{
class CdmDecryptTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(TestModule::instance().create) << "test module not loaded";
    control().reset();
    m_urls->set(m_licenses.url());
    CdmHostSetup setup;
    setup.createInstance = TestModule::instance().create;
    setup.licenseUrls = m_urls;
    m_host = std::make_unique<CdmHost>(std::move(setup), kWidevineId.data(), uint32_t(kWidevineId.size()));
    const InitInfo info = initInfo(kWidevineId, kKeyId);
    ASSERT_TRUE(m_host->initStream(*info, m_context->streams[0]));
    testcdm::ModuleScript script;
    script.recordDecryptData = true;
    control().setScript(script);
    TestLog::instance().lines();
  }
  void TearDown() override
  {
    m_host.reset();
    control().reset();
  }
  static testcdm::ModuleControl& control() { return *TestModule::instance().control; }

  LicenseServer m_licenses;
  std::shared_ptr<FixedLicenseUrl> m_urls = std::make_shared<FixedLicenseUrl>();
  FormatContext m_context = formatContext("dash", 1);
  std::unique_ptr<CdmHost> m_host;
};
}  // namespace

TEST_F(CdmDecryptTest, PacketsComeOutClear)
{
  struct Row
  {
    const char* name;
    SampleEncryption encryption;
    size_t size;
    uint32_t moduleOffset;  // where the module's data starts in the packet; -1: not called
    uint32_t moduleSubsamples;
  };
  const uint32_t notCalled = uint32_t(-1);
  // A single subsample reaches the module as its protected tail alone, starting at its clear size
  // and with no subsample list, e.g. {10, 990} gives offset 10; several go whole with their list,
  // e.g. 5+21+7+100+0+300+67+500 = 1000 bytes in 4 pairs.
  const Row rows[] = {
    {"whole packet, no subsamples", sample(Scheme::Cenc, {}), 1000, 0, 0},
    {"one subsample, nothing protected", sample(Scheme::Cenc, {{1000, 0}}), 1000, notCalled, 0},
    {"one subsample, 10-byte clear prefix", sample(Scheme::Cenc, {{10, 990}}), 1000, 10, 0},
    {"cenc, keystream across subsamples", sample(Scheme::Cenc, {{5, 21}, {7, 100}, {0, 300}, {67, 500}}), 1000, 0, 4},
    {"cbcs, pattern 1:9, IV per subsample", sample(Scheme::Cbcs, {{16, 500}, {4, 480}}, {1, 9}), 1000, 0, 2},
    {"cbcs, one subsample", sample(Scheme::Cbcs, {{3, 997}}), 1000, 3, 0},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const int callsBefore = control().stats().decryptCalls;
    const Bytes clear = clearBytes(row.size);
    Packet packet = encryptedPacket(clear, row.encryption);
    const Bytes encrypted = packetBytes(*packet);
    ASSERT_TRUE(m_host->decrypt(m_context.get(), packet.get()));
    EXPECT_EQ(packetBytes(*packet), clear);
    // A decrypted packet loses its encryption side data, shrunk to size 0.
    EXPECT_EQ(encryptionSideSize(*packet), 0u);
    if (row.moduleOffset == notCalled)
    {
      EXPECT_EQ(control().stats().decryptCalls, callsBefore);
      continue;
    }
    const testcdm::ModuleStats stats = control().stats();
    ASSERT_EQ(stats.decryptCalls, callsBefore + 1);
    EXPECT_EQ(stats.lastDecrypt.data, Bytes(encrypted.begin() + row.moduleOffset, encrypted.end()));
    // The module records two values per subsample, hence twice the count.
    EXPECT_EQ(stats.lastDecrypt.subsamples.size(), 2 * row.moduleSubsamples);
    EXPECT_EQ(stats.lastDecrypt.keyId, kKeyId);
    // The module records cenc as 1 and cbcs as 2.
    EXPECT_EQ(stats.lastDecrypt.scheme, uint32_t(row.encryption.scheme == Scheme::Cenc ? 1 : 2));
    EXPECT_EQ(stats.lastDecrypt.cryptByteBlock, row.encryption.pattern.cryptBlocks);
    // That is 0.1 s, which the module receives in microseconds.
    EXPECT_EQ(stats.lastDecrypt.timestamp, 100000);  // pts 9000 at 1/90000
  }

  // A packet already made clear (its side data shrunk to nothing) and one never encrypted.
  Packet done = encryptedPacket(clearBytes(100), sample(Scheme::Cenc, {}));
  ASSERT_TRUE(m_host->decrypt(m_context.get(), done.get()));
  const Bytes once = packetBytes(*done);
  // With its side data empty the packet counts as clear, so a second call succeeds and leaves the
  // bytes as they are.
  EXPECT_TRUE(m_host->decrypt(m_context.get(), done.get()));
  EXPECT_EQ(packetBytes(*done), once);
  Packet plain(av_packet_alloc());
  av_new_packet(plain.get(), 50);
  std::fill_n(plain->data, 50, 0x42);
  // A packet with no encryption side data passes untouched and counts as success.
  EXPECT_TRUE(m_host->decrypt(m_context.get(), plain.get()));
  EXPECT_EQ(packetBytes(*plain), Bytes(50, 0x42));
}

TEST_F(CdmDecryptTest, SizesThatDoNotFitThePacketFailBeforeTheModule)
{
  struct Row
  {
    const char* name;
    std::vector<Subsample> claimed;
  };
  // Each claimed list fails against a 100-byte packet: 10+50+10+40 = 110; 101 > 100; and
  // 0xffffffff + 0xffffffff + 2 wraps to 0 in 32 bits, so a check on a 32-bit sum would let that
  // row through.
  const Row rows[] = {
    {"sum beyond the packet", {{10, 50}, {10, 40}}},
    {"single clear size beyond the packet", {{101, 1}}},
    {"32-bit overflow of the sum", {{0xffffffffu, 0xffffffffu}, {2, 0}}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    SampleEncryption encryption = sample(Scheme::Cenc, {});
    encryption.claimedSubsamples = row.claimed;
    encryption.useClaimed = true;
    Packet packet = encryptedPacket(clearBytes(100), encryption);
    const Bytes before = packetBytes(*packet);
    EXPECT_FALSE(m_host->decrypt(m_context.get(), packet.get()));
    EXPECT_EQ(packetBytes(*packet), before);
    EXPECT_EQ(control().stats().decryptCalls, 0);
  }
  // Three refusals, one log line: the size failure is reported once.
  EXPECT_EQ(TestLog::instance().lines().filter(QStringLiteral("Subsamples larger than the packet")).size(), 1);
}

TEST_F(CdmDecryptTest, FailuresAreReportedOnce)
{
  // A key the licence did not carry.
  SampleEncryption encryption = sample(Scheme::Cenc, {{4, 60}});
  encryption.keyId = kOtherKeyId;
  encryption.key = kOtherKey;
  // Two failing packets, yet only one report below.
  for (int i = 0; i < 2; ++i)
  {
    Packet packet = encryptedPacket(clearBytes(64), encryption);
    EXPECT_FALSE(m_host->decrypt(m_context.get(), packet.get()));
    // On failure the side data stays, so the packet still reads as encrypted.
    EXPECT_GT(encryptionSideSize(*packet), 0u);
  }
  const QStringList lines = TestLog::instance().lines();
  const QStringList failed = lines.filter(QStringLiteral("Decrypt failed: "));
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(
    failed[0].contains(QStringLiteral("Decrypt failed: 2 (Key ID: 22222222222222222222222222222222): 64 1667591779 "
                                      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a 1 0 0 9000")))
    << failed[0].toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("Subsample 0: 4 / 60: ")).size(), 1);

  // A buffer larger than the packet is refused.
  testcdm::ModuleScript script;
  // The module is scripted to return one byte more than it got: 65 for a 64-byte packet.
  script.decryptExtraBytes = 1;
  control().setScript(script);
  // The error line is declared before the call that logs it.
  TestLog::expectError("Decrypted buffer larger than input packet: 65 > 64");
  Packet packet = encryptedPacket(clearBytes(64), sample(Scheme::Cenc, {}));
  EXPECT_FALSE(m_host->decrypt(m_context.get(), packet.get()));
}
