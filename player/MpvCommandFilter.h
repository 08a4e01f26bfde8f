#pragma once
// The page's player commands: a short text in libmpv's command syntax, of which only playback
// controls are allowed (seeking and stepping, track and chapter choice, and writes to the
// playback properties of the table in MpvCommandFilter.cpp). Many libmpv commands and options
// reach far beyond playback (programs, scripts, sockets, files, filters, libraries), so the text
// is read here once, strictly, and each command is checked against an allow-list; libmpv then
// gets the words as an argument array and never splits the text again.
//
// The syntax read: commands separated by ";", words by spaces or tabs; a word may be quoted with
// "..." (only \" and \\ escaped) or '...'. Refused as a whole: any character that is not
// printable ASCII (tab aside), an unquoted '#' or backslash, a quote inside a word, an open
// quote, a quoted command name or prefix, a prefix other than the OSD ones and "raw", a command,
// property or value the table does not name, missing or extra arguments, more than
// maxMpvCommandLength characters.
//
// Pure functions; any thread.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

constexpr int maxMpvCommandLength = 1024;
// What costs per unit is bounded to what a remote control needs: the subtitles skipped or stepped
// over at once, and the subtitles' font size, scale and border size.
constexpr double maxSubtitleSkip = 100;
constexpr double maxSubtitleFontSize = 200;
constexpr double maxSubtitleScale = 10;
constexpr double maxSubtitleBorderSize = 10;

struct MpvCommandParse
{
  // The commands in order, each as the words to hand to libmpv (prefixes, name, arguments);
  // empty when refused.
  QList<QStringList> commands;
  // The bounded properties that the commands step (add, multiply, cycle), each with its bound.
  // libmpv computes the new value from the current one, so the caller brings a value that went
  // over its bound back to it once the commands have run.
  QList<QPair<QString, double>> bounds;
  // The first part of the text that is not allowed, or empty when the whole text may run.
  QString refused;
};

MpvCommandParse parseMpvCommand(const QString& text);

// Whether the text is a colour in a form libmpv's colour options document: "#RRGGBB",
// "#AARRGGBB", or three or four decimal components joined with "/".
bool isMpvColor(const QString& text);

// The text with every character outside printable ASCII written as \xNN or \uNNNN, for the log.
QString printableCommandText(const QString& text);
