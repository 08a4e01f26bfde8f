#pragma once
// The page's player commands: a short text in libmpv's command syntax, of which only playback
// controls are allowed. Many libmpv commands and options reach far beyond playback (programs,
// scripts, sockets, files, filters, libraries), so the text is read here once, strictly, and each
// command is checked against an allow-list; libmpv then gets the words as an argument array and
// never splits the text again. What is allowed is the tables of MpvCommandFilter.cpp (value
// shapes, properties with their bounds, commands, prefixes), and what the reading refuses is
// split(); the README says both for the page's authors.
//
// Pure functions; any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

constexpr int maxMpvCommandLength = 1024;
// What costs per unit is bounded to what a remote control needs: the subtitles skipped or stepped
// over at once, and the subtitles' font size, scale and border size.
constexpr double maxSubtitleSkip = 100;
constexpr double maxSubtitleFontSize = 200;
constexpr double maxSubtitleScale = 10;
constexpr double maxSubtitleBorderSize = 10;

// A step (add, multiply, cycle) of a bounded property. libmpv computes the new value from the
// current one and applies it at once, wherever it lands (a cycle down from the smallest value wraps
// to the largest, far past the bound), so the caller works the result out first as libmpv would
// (boundedCommand) and has libmpv set that result, ended at the bound.
struct MpvBoundedStep
{
  enum Kind
  {
    Add,
    Multiply,
    Cycle,
  };

  int command = 0;  // its index in MpvCommandParse::commands
  QString property;
  double bound = 0;
  // libmpv's range of the option: add and multiply stop at its ends, a cycle past one goes on
  // from the other.
  double lowest = -std::numeric_limits<double>::infinity();
  double highest = std::numeric_limits<double>::infinity();
  Kind kind = Add;
  double amount = 1;  // what add adds, multiply multiplies by, cycle adds (1 or -1)
  int prefixes = 0;   // the words before the command's name

  bool operator==(const MpvBoundedStep&) const = default;
};

struct MpvCommandParse
{
  // The commands in order, each as the words to hand to libmpv (prefixes, name, arguments);
  // empty when refused.
  QList<QStringList> commands;
  // The commands that step a bounded property, in order.
  QList<MpvBoundedStep> steps;
  // The first part of the text that is not allowed, or empty when the whole text may run.
  QString refused;
};

MpvCommandParse parseMpvCommand(const QString& text);

// The words for libmpv of a bounded step, given the property's current value: the same prefixes,
// then a set of the value libmpv would step to, ended at the bound on either side (a result that
// is no number ends at the upper one). The set leaves libmpv nothing to compute.
QStringList boundedCommand(const QStringList& words, const MpvBoundedStep& step, double current);

// Whether the text is a colour in a form libmpv's colour options document: "#RRGGBB",
// "#AARRGGBB", or one to four components from 0 to 1 joined with "/" (grey, grey/alpha, r/g/b,
// r/g/b/alpha), each a decimal number as libmpv reads one.
bool isMpvColor(const QString& text);

// The text with every character outside printable ASCII written as \xNN or \uNNNN, for the log.
QString printableCommandText(const QString& text);
