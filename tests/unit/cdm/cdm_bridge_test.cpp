// The media library's callbacks over the process-wide registry: which streams are taken, the
// module loaded from the installation, packets and the end of streams. The registry keeps its
// state for the process, so the tests here run in order on one installation.
#include "CdmTestSupport.h"
#include "cdm/CdmBridge.h"
#include "cdm/CdmRegistry.h"
#include "platform/medialib/DecryptionCallbacks.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

// Exercises the media library's decryption callbacks over the process-wide CDM registry, in the
// order the tests are declared and on one shared installation. The first test starts the registry,
// the second finds no module installed, and the third installs the test module and follows
// protected DASH streams from their start through decrypted packets to the session's close.
// installation() and licenseUrls() hand every test the same objects, so a URL set in one test is
// what the registry reads in the next.
DORV_GUARD_ERROR_LINES();

using namespace cdmtest;

namespace
{
// Allocated on first use and never deleted, so the installation lives as long as the registry that
// loads from it.
InstalledModule& installation()
{
  static InstalledModule* const module = new InstalledModule;
  return *module;
}

// The registry is started with a copy of this pointer, so a later set() on it changes the licence
// address that every later callback uses.
std::shared_ptr<FixedLicenseUrl>& licenseUrls()
{
  static auto* const urls = new std::shared_ptr<FixedLicenseUrl>(std::make_shared<FixedLicenseUrl>());
  return *urls;
}

// Stream side data: the protection data of each (system id, data) pair, in order.
void addInitData(AVStream* stream, const std::vector<std::pair<Bytes, Bytes>>& entries)
{
  // The chain keeps a pointer to the link still to be filled, so entries are linked in the order
  // given; stream 0 below relies on that order to put another system's data first.
  AVEncryptionInitInfo* first = nullptr;
  AVEncryptionInitInfo** next = &first;
  for (const auto& [systemId, data] : entries)
  {
    *next = initInfo(systemId, data).release();
    next = &(*next)->next;
  }
  size_t size = 0;
  // The whole chain is serialized into one new buffer, so the chain can be freed at once while the
  // stream takes the buffer.
  uint8_t* side = av_encryption_init_info_add_side_data(first, &size);
  av_encryption_init_info_free(first);
  ASSERT_EQ(av_stream_add_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, side, size), 0);
}

int countLines(const char* text)
{
  // Counts only lines logged since the log was last read, which is why tests read and discard it
  // before the step they measure.
  return int(TestLog::instance().lines().filter(QString::fromLatin1(text)).size());
}
}  // namespace

TEST(CdmBridge, StartupRegistersTheCallbacks)
{
  installation();
  CdmHost::startup(licenseUrls());
  const DecryptionCallbacks callbacks = medialib::registeredDecryptionCallbacks();
  EXPECT_EQ(callbacks.initStream, &cdmInitStream);
  EXPECT_EQ(callbacks.closeStream, &cdmCloseStream);
  EXPECT_EQ(callbacks.decrypt, &cdmDecryptPacket);
  EXPECT_EQ(getCdmHost(10, &installation()), &installation());
  EXPECT_EQ(getCdmHost(9, &installation()), nullptr);
}

TEST(CdmBridge, WithoutAnInstalledModuleNothingIsTaken)
{
  LicenseServer licenses;
  licenseUrls()->set(licenses.url());
  FormatContext context = formatContext("dash", 1);
  addInitData(context->streams[0], {{kWidevineId, kKeyId}});
  TestLog::instance().lines();
  EXPECT_EQ(cdmInitStream(context.get(), context->streams[0]), 0);
  // Each packet tries the stream's start again, and so the loading.
  Packet packet = encryptedPacket(clearBytes(64), sample(testcdm::Scheme::Cenc, {}));
  EXPECT_EQ(cdmDecryptPacket(context.get(), packet.get()), 0);
  // Two lines: one from the start above and one from the packet's renewed attempt.
  EXPECT_EQ(countLines("No readable init data."), 2);
  EXPECT_EQ(CdmHost::forStream(context->streams[0]), nullptr);
}

TEST(CdmBridge, ProtectedDashStreamsAreTakenAndDecrypted)
{
  const QString path = installation().install();
  testcdm::ModuleControl* control = InstalledModule::control(path);
  ASSERT_TRUE(control);
  LicenseServer licenses;
  licenseUrls()->set(licenses.url());
  const Bytes otherSystem(16, 0x01);

  // Streams 0 and 1 share a box; stream 2 carries only another system's data; stream 3 none.
  FormatContext context = formatContext("dash", 4);
  addInitData(context->streams[0], {{otherSystem, kKeyId}, {kWidevineId, kKeyId}});
  addInitData(context->streams[1], {{kWidevineId, kKeyId}});
  addInitData(context->streams[2], {{otherSystem, kKeyId}});

  struct Refused
  {
    const char* name;
    const char* demuxer;
    bool withUrl;
  };
  // Set as the input format below, so the demuxer's name begins with dash without being dash; such
  // a stream must still be refused.
  static const AVInputFormat dashPrefixed = [] {
    AVInputFormat format{};
    format.name = "dash_like";
    return format;
  }();
  for (const Refused& row : {Refused{"other demuxer", "mov", true}, Refused{"no licence URL", "dash", false}})
  {
    SCOPED_TRACE(row.name);
    FormatContext other = formatContext(row.demuxer, 1);
    addInitData(other->streams[0], {{kWidevineId, kKeyId}});
    // The shared source is cleared only for this row and set again right after, since every later
    // call reads it.
    if (!row.withUrl)
      licenseUrls()->set(QString());
    EXPECT_EQ(cdmInitStream(other.get(), other->streams[0]), 0);
    licenseUrls()->set(licenses.url());
  }
  {
    SCOPED_TRACE("demuxer name beginning with dash");
    FormatContext other = formatContext("dash", 1);
    other->iformat = &dashPrefixed;
    addInitData(other->streams[0], {{kWidevineId, kKeyId}});
    EXPECT_EQ(cdmInitStream(other.get(), other->streams[0]), 0);
  }
  EXPECT_EQ(control->stats().instancesCreated, 0);

  TestLog::instance().lines();
  // Stream 0 lists another system's box first, so the Widevine entry has to be found second; this
  // one start loads the module, initializes it, creates its one instance and posts the only
  // licence request.
  EXPECT_EQ(cdmInitStream(context.get(), context->streams[0]), 1);
  EXPECT_EQ(control->stats().moduleInitializations, 1);
  EXPECT_EQ(control->stats().instancesCreated, 1);
  EXPECT_EQ(cdmInitStream(context.get(), context->streams[2]), 0);
  EXPECT_EQ(cdmInitStream(context.get(), context->streams[3]), 0);
  EXPECT_EQ(countLines("No readable init data."), 1);
  EXPECT_EQ(licenses.posts(), 1);
  CdmHost* const host = CdmHost::forStream(context->streams[0]);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(CdmHost::get(kWidevineId.data(), 16), host);
  EXPECT_EQ(CdmHost::get(otherSystem.data(), 16), nullptr);

  // Stream 1's start was never reported: its first packet starts it, on the same session.
  const Bytes clear = clearBytes(3000);
  // A packet of stream index 1 whose subsamples cover it exactly: 10 + 1990 + 500 + 500 = 3000
  // bytes.
  Packet packet = encryptedPacket(clear, sample(testcdm::Scheme::Cenc, {{10, 1990}, {500, 500}}), 1);
  EXPECT_EQ(cdmDecryptPacket(context.get(), packet.get()), 1);
  EXPECT_EQ(packetBytes(*packet), clear);
  EXPECT_EQ(CdmHost::forStream(context->streams[1]), host);
  // Still one licence request: stream 1 carries the same box, so it joins the existing session.
  EXPECT_EQ(licenses.posts(), 1);

  // Stream 3 has no host, so its packet is left alone and reported as not handled.
  Packet unserved = encryptedPacket(clear, sample(testcdm::Scheme::Cenc, {}), 3);
  EXPECT_EQ(cdmDecryptPacket(context.get(), unserved.get()), 0);
  Packet empty(av_packet_alloc());
  EXPECT_EQ(cdmDecryptPacket(context.get(), empty.get()), 0);
  SampleEncryption other = sample(testcdm::Scheme::Cenc, {});
  other.keyId = kOtherKeyId;
  other.key = kOtherKey;
  Packet failing = encryptedPacket(clear, other, 0);
  // The licence holds only kKeyId, so a packet under another key fails with an error instead of 0.
  EXPECT_EQ(cdmDecryptPacket(context.get(), failing.get()), AVERROR_UNKNOWN);

  // The session closes with the last of its two streams.
  EXPECT_EQ(cdmCloseStream(context.get(), context->streams[0]), 0);
  EXPECT_EQ(CdmHost::forStream(context->streams[0]), nullptr);
  // Module work may still be running, so wait before reading its stats; the session stays open
  // while stream 1 still uses it.
  ASSERT_TRUE(control->waitIdle(5000));
  EXPECT_TRUE(control->stats().sessionsClosed.empty());
  EXPECT_EQ(cdmCloseStream(context.get(), context->streams[1]), 0);
  ASSERT_TRUE(control->waitIdle(5000));
  EXPECT_EQ(control->stats().sessionsClosed.size(), 1u);
  EXPECT_EQ(cdmCloseStream(context.get(), context->streams[1]), 0);

  // A new stream with the same box opens a new session.
  FormatContext next = formatContext("dash", 1);
  addInitData(next->streams[0], {{kWidevineId, kKeyId}});
  EXPECT_EQ(cdmInitStream(next.get(), next->streams[0]), 1);
  // The closed session is not reused: the same box brings a second licence request.
  EXPECT_EQ(licenses.posts(), 2);
  cdmCloseStream(next.get(), next->streams[0]);
  ASSERT_TRUE(control->waitIdle(5000));
}
