#pragma once
// One decoder or encoder implementation of a codec, as the codec manager lists it and the
// codec fetcher downloads it, and the player's view of a track's codec.
//
// Plain values; any thread.

#include <QString>
#include <QStringList>

#include <string>

enum class CodecType
{
  Decoder = 0,
  Encoder = 1,
};

// "decoder" or "encoder".
QString codecTypeWord(CodecType type);

// FFmpeg's and mpv's codec names in the manifest's vocabulary: "dts" is "dca", "subrip" is
// "srt", "dvd_subtitle" is "vobsub", "hdmv_pgs_subtitle" is "pgs"; any other name is kept.
QString normalizeCodecName(const QString& name);

// Whether a system driver may be used: never for encoders, never when the user turned system
// decoders off, otherwise exactly for the allow-listed library names.
bool isWhitelistedSystemDecoder(CodecType type, const QString& library, bool systemDecodersDisabled);

struct CodecScore
{
  int score = -1;
  std::string reason;
};

struct CodecDriver
{
  CodecType type = CodecType::Decoder;
  QString codec;          // the manifest's codec name ("h264", "eac3", "srt")
  QString library;        // the stem of the driver's file name
  QString driver;         // the name the codec service knows it by
  QStringList profiles;   // empty: every profile
  bool present = false;   // FFmpeg has it loaded now
  bool external = false;  // can be downloaded into the codecs folder

  // "lib<library>_<decoder|encoder>.dylib".
  QString fileName() const;
  // fileName() inside codecsDir, which ends in "/".
  QString filePath(const QString& codecsDir) const;
  bool isZRA() const;
  // ZRA, or a library ending in "_mf", "_at" or "_cuvid".
  bool isSystem() const;
  CodecScore score(bool systemDecodersDisabled) const;

  // Type, codec, library and driver; the profiles and the two flags are not compared.
  bool operator==(const CodecDriver& other) const;
};

// A track of the item about to play, as the player reads it from mpv's track list.
struct TrackCodec
{
  bool isVideo = false;
  bool isAudio = false;
  bool isSubtitle = false;
  QString codec;    // already normalised
  QString profile;  // the profile the page gave for the stream of this kind; may be empty
};
