// Packets of a clip that FFmpeg encrypted (cenc-aes-ctr, H.264 with subsamples and AAC), demuxed
// by the real FFmpeg and handed to the callbacks as the media library's hook would: every packet
// comes out equal to its clear twin's, two streams share one session and one licence request.
// Its own binary, since the registry keeps its state for the process.
#include "CdmTestSupport.h"
#include "cdm/CdmBridge.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QProcess>

DORV_GUARD_ERROR_LINES();

using namespace cdmtest;

namespace
{
bool runFfmpeg(const QStringList& arguments)
{
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

struct InputDeleter
{
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;

Input open(const QString& path)
{
  // Probing decodes a little of each stream; the encrypted one is noise to the decoders.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
    return nullptr;
  avformat_find_stream_info(context, nullptr);
  return Input(context);
}

std::string hex(const Bytes& bytes)
{
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex().toStdString();
}
}  // namespace

TEST(CdmFfmpeg, EncryptedClipDecryptsToItsClearTwin)
{
  InstalledModule installation;
  testcdm::ModuleControl* control = InstalledModule::control(installation.install());
  ASSERT_TRUE(control);
  LicenseServer licenses;
  auto urls = std::make_shared<FixedLicenseUrl>();
  urls->set(licenses.url());
  CdmHost::startup(urls);

  QTemporaryDir dir;
  const QString clear = dir.filePath(QStringLiteral("clear.mp4"));
  const QString encrypted = dir.filePath(QStringLiteral("encrypted.mp4"));
  ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-f", "lavfi", "-i", "sine=frequency=440",
                         "-t", "1", "-c:v", "libx264", "-c:a", "aac", clear}));
  ASSERT_TRUE(
    runFfmpeg({"-i", clear, "-map", "0", "-c", "copy", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key",
               QString::fromStdString(hex(kKey)), "-encryption_kid", QString::fromStdString(hex(kKeyId)), encrypted}));

  Input clearInput = open(clear);
  Input encryptedInput = open(encrypted);
  ASSERT_TRUE(clearInput && encryptedInput);
  ASSERT_EQ(encryptedInput->nb_streams, 2u);

  // The hook's view: the outer demuxer is "dash", its streams those of the inner file, each with the
  // protection data a manifest would carry (a box of another system first, then ours).
  FormatContext outer(avformat_alloc_context());
  outer->iformat = av_find_input_format("dash");
  outer->streams = encryptedInput->streams;
  outer->nb_streams = encryptedInput->nb_streams;
  for (unsigned i = 0; i < encryptedInput->nb_streams; ++i)
  {
    AVEncryptionInitInfo* other = initInfo(Bytes(16, 0x01), kKeyId).release();
    other->next = initInfo(kWidevineId, kKeyId).release();
    size_t size = 0;
    uint8_t* side = av_encryption_init_info_add_side_data(other, &size);
    av_encryption_init_info_free(other);
    ASSERT_EQ(av_stream_add_side_data(encryptedInput->streams[i], AV_PKT_DATA_ENCRYPTION_INIT_INFO, side, size), 0);
    EXPECT_EQ(cdmInitStream(outer.get(), encryptedInput->streams[i]), 1);
  }
  EXPECT_EQ(licenses.posts(), 1);
  EXPECT_EQ(control->stats().sessionsCreated.size(), 1u);

  Packet clearPacket(av_packet_alloc());
  Packet packet(av_packet_alloc());
  int packets[2] = {0, 0};
  int withSubsamples = 0;
  while (av_read_frame(encryptedInput.get(), packet.get()) >= 0)
  {
    ASSERT_GE(av_read_frame(clearInput.get(), clearPacket.get()), 0);
    ASSERT_EQ(packet->stream_index, clearPacket->stream_index);
    size_t infoSize = 0;
    if (const uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &infoSize))
    {
      AVEncryptionInfo* info = av_encryption_info_get_side_data(side, infoSize);
      withSubsamples += info && info->subsample_count > 1;
      av_encryption_info_free(info);
    }
    EXPECT_NE(packetBytes(*packet), packetBytes(*clearPacket));
    ASSERT_EQ(cdmDecryptPacket(outer.get(), packet.get()), 1);
    EXPECT_EQ(packetBytes(*packet), packetBytes(*clearPacket)) << "packet " << packets[0] + packets[1];
    ++packets[packet->stream_index];
    av_packet_unref(packet.get());
    av_packet_unref(clearPacket.get());
  }
  EXPECT_GT(packets[0], 5);
  EXPECT_GT(packets[1], 5);
  EXPECT_GT(withSubsamples, 0);

  for (unsigned i = 0; i < encryptedInput->nb_streams; ++i)
    cdmCloseStream(outer.get(), encryptedInput->streams[i]);
  ASSERT_TRUE(control->waitIdle(5000));
  EXPECT_EQ(control->stats().sessionsClosed.size(), 1u);
  outer->streams = nullptr;
  outer->nb_streams = 0;
}
