#pragma once
// What the decryption tests share: the test module loaded as a library, a licence source whose URL
// a test sets, a licence server that answers the module's requests with the test keys, and
// streams and packets as the media library hands them over.

#include "cdm/CdmHost.h"
#include "cdm/LicenseUrlSource.h"
#include "fixtures/ClearKeyLicense.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/SampleCipher.h"
#include "fixtures/TestCdmControl.h"
#include "unit/ProcessEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <dlfcn.h>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/encryption_info.h>
}

#include <memory>
#include <vector>

namespace cdmtest
{
using testcdm::Bytes;

inline const Bytes kKeyId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                             0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
inline const Bytes kKey = {0x6b, 0x65, 0x79, 0x2d, 0x66, 0x6f, 0x72, 0x2d,
                           0x74, 0x68, 0x65, 0x2d, 0x74, 0x65, 0x73, 0x74};
inline const Bytes kOtherKeyId(16, 0x22);
inline const Bytes kOtherKey(16, 0x33);
inline const Bytes kWidevineId = {0xed, 0xef, 0x8b, 0xa9, 0x79, 0xd6, 0x4a, 0xce,
                                  0xa3, 0xc8, 0x27, 0xdc, 0xd5, 0x1d, 0x21, 0xed};

class FixedLicenseUrl final : public LicenseUrlSource
{
public:
  void set(const QString& url)
  {
    QMutexLocker lock(&m_mutex);
    m_url = url;
  }
  QString url() const override
  {
    QMutexLocker lock(&m_mutex);
    return m_url;
  }
  bool hasUrl() const override { return !url().isEmpty(); }

private:
  mutable QMutex m_mutex;
  QString m_url;
};

// The built test module, loaded once per process; its entry points and control.
struct TestModule
{
  cdm::CreateCdmInstanceFunc create = nullptr;
  testcdm::ModuleControl* control = nullptr;

  static const TestModule& instance()
  {
    static const TestModule module = [] {
      TestModule loaded;
      void* library = ::dlopen(DORV_TEST_CDM_MODULE, RTLD_NOW | RTLD_LOCAL);
      if (!library)
        return loaded;
      if (auto initialize =
            reinterpret_cast<cdm::InitializeCdmModuleFunc>(::dlsym(library, cdm::kInitializeCdmModuleName)))
        initialize();
      loaded.create = reinterpret_cast<cdm::CreateCdmInstanceFunc>(::dlsym(library, cdm::kCreateCdmInstanceName));
      loaded.control = testcdm::moduleControl(DORV_TEST_CDM_MODULE);
      return loaded;
    }();
    return module;
  }
};

// Answers every licence request with the keys it asks for that the server knows.
class LicenseServer
{
public:
  LicenseServer() { m_server.handle("/licence", &LicenseServer::answer); }

  // The licence for the keys a request asks for that the server knows.
  static testfixtures::HttpResponse answer(const testfixtures::HttpRequest& request)
  {
    const auto ids = testcdm::parseLicenseRequest(request.body.toStdString());
    if (!ids)
      return testfixtures::HttpResponse::statusOnly(400);
    std::vector<testcdm::ContentKey> keys;
    for (const Bytes& id : *ids)
    {
      if (id == kKeyId)
        keys.push_back({kKeyId, kKey});
      else if (id == kOtherKeyId)
        keys.push_back({kOtherKeyId, kOtherKey});
    }
    return testfixtures::HttpResponse::ok(QByteArray::fromStdString(testcdm::makeLicense(keys)));
  }

  QString url() const { return m_server.url(QStringLiteral("/licence")); }
  testfixtures::LoopbackHttpServer& server() { return m_server; }
  int posts() const { return m_server.requestCount("/licence"); }

private:
  testfixtures::LoopbackHttpServer m_server;
};

struct InitInfoDeleter
{
  void operator()(AVEncryptionInitInfo* info) const { av_encryption_init_info_free(info); }
};
using InitInfo = std::unique_ptr<AVEncryptionInitInfo, InitInfoDeleter>;

// Protection data of one system: its id and the system-specific data (here: the key ids).
inline InitInfo initInfo(const Bytes& systemId, const Bytes& data)
{
  InitInfo info(av_encryption_init_info_alloc(uint32_t(systemId.size()), 0, 0, uint32_t(data.size())));
  std::copy(systemId.begin(), systemId.end(), info->system_id);
  std::copy(data.begin(), data.end(), info->data);
  return info;
}

// An opaque stream key, as the host uses streams.
// Attaches the init info to the stream as its encryption side data; false when FFmpeg refuses.
inline bool attachInitInfo(AVStream* stream, const AVEncryptionInitInfo* info)
{
  size_t size = 0;
  uint8_t* side = av_encryption_init_info_add_side_data(info, &size);
  return side && av_stream_add_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, side, size) == 0;
}

inline const AVStream* streamKey(int n)
{
  static char keys[64];
  return reinterpret_cast<const AVStream*>(&keys[n]);
}

struct FormatContextDeleter
{
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

struct PacketDeleter
{
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// A format context of the named demuxer with one stream per time base.
inline FormatContext formatContext(const char* demuxer, int streams)
{
  FormatContext context(avformat_alloc_context());
  context->iformat = av_find_input_format(demuxer);
  for (int i = 0; i < streams; ++i)
    avformat_new_stream(context.get(), nullptr)->time_base = AVRational{1, 90000};
  return context;
}

struct SampleEncryption
{
  testcdm::Scheme scheme = testcdm::Scheme::Cenc;
  std::vector<testcdm::Subsample> subsamples;
  testcdm::Pattern pattern;
  Bytes keyId = kKeyId;
  Bytes key = kKey;
  // Stored in the side data in place of the real layout when set (sizes that lie).
  std::vector<testcdm::Subsample> claimedSubsamples;
  bool useClaimed = false;
};

inline SampleEncryption sample(testcdm::Scheme scheme, std::vector<testcdm::Subsample> subsamples,
                               testcdm::Pattern pattern = {})
{
  SampleEncryption encryption;
  encryption.scheme = scheme;
  encryption.subsamples = std::move(subsamples);
  encryption.pattern = pattern;
  return encryption;
}

inline Bytes clearBytes(size_t size, uint8_t seed = 1)
{
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

// A packet of the clear bytes, encrypted as described, with its encryption side data.
inline Packet encryptedPacket(const Bytes& clear, const SampleEncryption& encryption, int streamIndex = 0,
                              int64_t pts = 9000)
{
  const Bytes iv(16, 0x5a);
  Packet packet(av_packet_alloc());
  av_new_packet(packet.get(), int(clear.size()));
  packet->stream_index = streamIndex;
  packet->pts = pts;
  testcdm::SampleLayout layout;
  layout.scheme = encryption.scheme;
  layout.iv = iv.data();
  layout.ivSize = iv.size();
  layout.pattern = encryption.pattern;
  layout.subsamples = encryption.subsamples.data();
  layout.subsampleCount = encryption.subsamples.size();
  EXPECT_EQ(testcdm::encryptSample(encryption.key.data(), encryption.key.size(), layout, clear.data(), clear.size(),
                                   packet->data),
            testcdm::CipherResult::Ok);

  const auto& stored = encryption.useClaimed ? encryption.claimedSubsamples : encryption.subsamples;
  AVEncryptionInfo* info =
    av_encryption_info_alloc(uint32_t(stored.size()), uint32_t(encryption.keyId.size()), uint32_t(iv.size()));
  info->scheme = encryption.scheme == testcdm::Scheme::Cenc ? MKBETAG('c', 'e', 'n', 'c') : MKBETAG('c', 'b', 'c', 's');
  info->crypt_byte_block = encryption.pattern.cryptBlocks;
  info->skip_byte_block = encryption.pattern.skipBlocks;
  std::copy(encryption.keyId.begin(), encryption.keyId.end(), info->key_id);
  std::copy(iv.begin(), iv.end(), info->iv);
  for (size_t i = 0; i < stored.size(); ++i)
    info->subsamples[i] = {stored[i].clearBytes, stored[i].protectedBytes};
  size_t sideSize = 0;
  uint8_t* side = av_encryption_info_add_side_data(info, &sideSize);
  av_encryption_info_free(info);
  av_packet_add_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, side, sideSize);
  return packet;
}

inline Bytes packetBytes(const AVPacket& packet)
{
  return Bytes(packet.data, packet.data + packet.size);
}

inline size_t encryptionSideSize(const AVPacket& packet)
{
  size_t size = 0;
  return av_packet_get_side_data(&packet, AV_PKT_DATA_ENCRYPTION_INFO, &size) ? size : size_t(-1);
}
}  // namespace cdmtest

namespace cdmtest
{
// The cache folder of the process, named by DORV_CACHE_DIR before main.
inline const EnvironmentFolder cacheFolder("DORV_CACHE_DIR");

// The test module installed in the process's cache folder as version folder name under
// "Widevine" (or nowhere with an empty name), so that the registry loads that copy.
class InstalledModule
{
public:
  // The installed copy's path; module is the built file that is copied.
  QString install(const QString& name = QStringLiteral("4.10.2710.0-win-x64"),
                  const QString& module = QStringLiteral(DORV_TEST_CDM_MODULE))
  {
    const QString folder = cacheFolder.path() + QStringLiteral("/Widevine/") + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/widevinecdm.dll");
    EXPECT_TRUE(QFile::copy(module, path));
    return path;
  }
  // The control of the installed copy (the one the registry loads).
  static testcdm::ModuleControl* control(const QString& path) { return testcdm::moduleControl(path.toStdString()); }
};
}  // namespace cdmtest
