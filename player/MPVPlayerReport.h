#pragma once
// The player's debug report: what libmpv is playing (file, video, audio, cache, timing, state),
// written for the log and for the page's debug overlay. It only reads libmpv's properties and
// never changes the player; the access token a stream URL may carry is masked.
//
// Threads: any. The report holds the libmpv core, not the engine, so a report still running on a
// pool thread at shut-down reads nothing freed. The number locale is built once behind a
// function-local static and only read afterwards.

#include "bridge/BridgeServices.h"

#include <mpv/client.h>

#include <QString>
#include <QVariant>

#include <locale>
#include <memory>
#include <optional>
#include <string>

class QDebug;

using MpvHandle = std::shared_ptr<mpv_handle>;

// Number punctuation of the report: '.' for decimals, ',' between groups of three digits.
class NumFacet : public std::numpunct<char>
{
protected:
  char do_decimal_point() const override { return '.'; }
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// "?" for no value; an integer (or a whole number) grouped as 1,234,567; other numbers grouped
// with their decimals; "?" for anything that is no number.
QString formatGroupedNumber(const std::optional<QVariant>& value);

class MPVPlayerReport : public PlayerReport
{
public:
  explicit MPVPlayerReport(MpvHandle handle) : m_handle(std::move(handle)) {}

  // Nothing while libmpv is idle. The stream's state is restored afterwards.
  void writeDebugInfo(QDebug& stream) const override;
  // Writes the report and logs it at Info, on the calling thread: "Debug info:", then each of
  // its lines as a line of its own.
  void logDebugInfo() const;
  // The channels of an audio format ("audio-params", "audio-out-params"), or the passed-through
  // codec.
  void describeAudioFormat(QDebug& stream, const QString& prefix) const;

private:
  std::optional<QVariant> property(const QString& name) const;
  QString text(const QString& name) const;
  double number(const QString& name) const;
  QString grouped(const QString& name) const;

  MpvHandle m_handle;
};
