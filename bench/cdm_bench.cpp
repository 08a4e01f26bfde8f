// Decryption of one 1 MiB cenc packet through the host and the test module, beside bare OpenSSL
// AES-128-CTR over the same bytes. Each runs for many rounds, repeated; the ratio of the medians is
// printed (goal: within 1.20).
#include "bench/FixedLicenseUrl.h"
#include "cdm/CdmHost.h"
#include "cdm/CdmRegistry.h"
#include "cdm/LicenseUrlSource.h"
#include "fixtures/ClearKeyLicense.h"
#include "fixtures/LoopbackHttpServer.h"
#include "fixtures/SampleCipher.h"
#include "fixtures/TestCdmControl.h"

#include "bench/TimesReporter.h"

#include <benchmark/benchmark.h>

// FFmpeg's headers are C, so their declarations need C linkage to match the library's symbols.
extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/encryption_info.h>
}

#include <openssl/evp.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// 1 << 20 is 1,048,576 bytes, one MiB per packet.
constexpr size_t kPacketSize = 1 << 20;
// The machine is shared: the median of many repetitions stands against load from elsewhere.
constexpr int kRepetitions = 21;
const Bytes kKeyId(16, 0x10);
const Bytes kKey(16, 0x6b);
const Bytes kIv(16, 0x5a);

// Built once, on the first call, and shared by both benches. Each byte is the low eight bits of i
// * 131 + 7: for i = 2 that is 269, stored as 13.
const Bytes& clearSample()
{
  static const Bytes bytes = [] {
    Bytes clear(kPacketSize);
    for (size_t i = 0; i < clear.size(); ++i)
      clear[i] = uint8_t(i * 131 + 7);
    return clear;
  }();
  return bytes;
}

// The clear sample encrypted once with kKey and kIv; both benches decrypt these bytes and check
// the result against clearSample().
const Bytes& encryptedSample()
{
  static const Bytes bytes = [] {
    Bytes encrypted(kPacketSize);
    testcdm::SampleLayout layout;
    layout.iv = kIv.data();
    layout.ivSize = kIv.size();
    testcdm::encryptSample(kKey.data(), kKey.size(), layout, clearSample().data(), kPacketSize, encrypted.data());
    return encrypted;
  }();
  return bytes;
}

void BM_BareAesCtr(benchmark::State& state)
{
  Bytes out(kPacketSize);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  for (auto _ : state)
  {
    int written = 0;
    // Re-initialising each round resets the counter to kIv, so every round decrypts from the
    // packet's start; without it the counter would run on and the output would not match the clear
    // sample.
    EVP_DecryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, kKey.data(), kIv.data());
    EVP_DecryptUpdate(cipher, out.data(), &written, encryptedSample().data(), int(kPacketSize));
    // In CTR mode the final step adds no bytes.
    EVP_DecryptFinal_ex(cipher, out.data() + written, &written);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(cipher);
  // The check runs after the timed loop, so it adds nothing to the measured time.
  if (out != clearSample())
    state.SkipWithError("bare decryption is wrong");
}
BENCHMARK(BM_BareAesCtr)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_HostDecrypt(benchmark::State& state)
{
  void* library = ::dlopen(DORV_TEST_CDM_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!library)
  {
    state.SkipWithError("test module not loaded");
    return;
  }
  // The module's initialise entry is called before the host creates an instance from it.
  reinterpret_cast<cdm::InitializeCdmModuleFunc>(::dlsym(library, cdm::kInitializeCdmModuleName))();
  testfixtures::LoopbackHttpServer server;
  // The licence maps kKeyId to kKey, so the host decrypts with the same key as the bare bench.
  server.route("/licence",
               testfixtures::HttpResponse::ok(QByteArray::fromStdString(testcdm::makeLicense({{kKeyId, kKey}}))));
  CdmHostSetup setup;
  setup.createInstance = reinterpret_cast<cdm::CreateCdmInstanceFunc>(::dlsym(library, cdm::kCreateCdmInstanceName));
  setup.licenseUrls = std::make_shared<FixedUrl>(server.url(QStringLiteral("/licence")));
  CdmHost host(std::move(setup), kWidevineSystemId.data(), uint32_t(kWidevineSystemId.size()));

  AVFormatContext* context = avformat_alloc_context();
  AVStream* stream = avformat_new_stream(context, nullptr);
  stream->time_base = AVRational{1, 90000};
  // A 16-byte system id, no key ids, and 16 bytes of data that carry the key id.
  AVEncryptionInitInfo* init = av_encryption_init_info_alloc(16, 0, 0, 16);
  std::memcpy(init->system_id, kWidevineSystemId.data(), 16);
  std::memcpy(init->data, kKeyId.data(), 16);
  const bool served = host.initStream(*init, stream);
  av_encryption_init_info_free(init);

  // No subsamples, so the whole packet is encrypted. The info is serialised into `side` once and
  // freed; `side` is freed at the end.
  AVEncryptionInfo* info = av_encryption_info_alloc(0, 16, 16);
  info->scheme = MKBETAG('c', 'e', 'n', 'c');
  std::memcpy(info->key_id, kKeyId.data(), 16);
  std::memcpy(info->iv, kIv.data(), 16);
  size_t sideSize = 0;
  uint8_t* side = av_encryption_info_add_side_data(info, &sideSize);
  av_encryption_info_free(info);

  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, int(kPacketSize));
  std::memcpy(packet->data, encryptedSample().data(), kPacketSize);
  bool ok = served;
  int64_t rounds = 0;
  for (auto _ : state)
  {
    // CTR is its own inverse: each round turns the packet's bytes over once more, so no round needs
    // a fresh copy of the encrypted bytes, only its encryption info back.
    uint8_t* copy = static_cast<uint8_t*>(av_malloc(sideSize));
    // The packet takes ownership of side data added to it, so each round hands over a fresh
    // av_malloc copy.
    std::memcpy(copy, side, sideSize);
    av_packet_add_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, copy, sideSize);
    // decrypt is called before `ok` is tested, so every round runs even after a failure, and one
    // failure keeps `ok` false.
    ok = host.decrypt(context, packet) && ok;
    benchmark::DoNotOptimize(packet->data);
    ++rounds;
  }
  // Each round flips the bytes: after 3 rounds they are clear, after 2 they are encrypted again.
  const Bytes& expected = rounds % 2 ? clearSample() : encryptedSample();
  if (!ok || packet->size != int(kPacketSize) || std::memcmp(packet->data, expected.data(), kPacketSize) != 0)
    state.SkipWithError("host decryption is wrong");
  av_packet_free(&packet);
  av_free(side);
  avformat_free_context(context);
}
BENCHMARK(BM_HostDecrypt)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}  // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields 0 for a bench that reported nothing, so the ratio is then not printed.
  const double bare = reporter.nanoseconds["BM_BareAesCtr"];
  const double host = reporter.nanoseconds["BM_HostDecrypt"];
  if (bare > 0 && host > 0)
    std::printf("CdmHost::decrypt / bare AES-128-CTR (medians): %.3f (goal <= 1.20)\n", host / bare);
  return 0;
}
