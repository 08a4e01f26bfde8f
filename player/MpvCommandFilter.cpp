#include "player/MpvCommandFilter.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
// The shapes a value may take, each a whole-word pattern.
enum class Shape
{
  Flag,
  Number,
  Integer,
  Time,
  TimeOrNo,
  Track,
  FileLoop,
  PlaylistLoop,
  Color,
  AlignX,
  AlignY,
  Aspect,
  SeekFlags,
  RevertSeekFlags,
  Direction,
};

#define DORV_DECIMAL "[+-]?(?:\\d{1,9}(?:\\.\\d{0,9})?|\\.\\d{1,9})"
#define DORV_CLOCK "[+-]?(?:\\d{1,4}:){1,2}\\d{1,2}(?:\\.\\d{0,9})?"
// A colour component as libmpv reads a number: a sign, leading zeros, any number of decimals and
// an exponent may come; its value is checked apart (componentsWithin).
#define DORV_UNIT "[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?"
#define DORV_SEEK_FLAG "(?:relative|absolute|relative-percent|absolute-percent|keyframes|exact)"

struct ShapeRow
{
  Shape shape;
  const char* pattern;
};
const ShapeRow shapes[] = {
  {Shape::Flag, "yes|no"},
  {Shape::Number, DORV_DECIMAL},
  {Shape::Integer, "[+-]?\\d{1,9}"},
  {Shape::Time, DORV_DECIMAL "|" DORV_CLOCK},
  {Shape::TimeOrNo, DORV_DECIMAL "|" DORV_CLOCK "|no"},
  {Shape::Track, "\\d{1,4}|no|auto"},
  {Shape::FileLoop, "\\d{1,9}|inf|yes|no"},
  {Shape::PlaylistLoop, "\\d{1,9}|inf|force|yes|no"},
  {Shape::Color, "#(?:[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})|" DORV_UNIT "(?:/" DORV_UNIT "){0,3}"},
  {Shape::AlignX, "left|center|right"},
  {Shape::AlignY, "top|center|bottom"},
  {Shape::Aspect, "-1|no|\\d{1,5}(?:\\.\\d{0,9})?(?::\\d{1,5}(?:\\.\\d{0,9})?)?"},
  {Shape::SeekFlags, DORV_SEEK_FLAG "(?:\\+" DORV_SEEK_FLAG "){0,2}"},
  {Shape::RevertSeekFlags, "mark|mark-permanent"},
  {Shape::Direction, "up|down"},
};

#undef DORV_DECIMAL
#undef DORV_CLOCK
#undef DORV_UNIT
#undef DORV_SEEK_FLAG

constexpr double unbounded = std::numeric_limits<double>::infinity();

// The playback properties the page may write, the shape of their values, whether add and
// multiply may step them, and for those whose cost grows with the value, the largest magnitude a
// value or a step may have (0: the shape alone bounds it) and the range libmpv 0.35.1 keeps the
// option in (its smallest and largest value, where a step is clamped and a cycle wraps; none for
// the border size).
struct PropertyRow
{
  const char* name;
  Shape value;
  bool stepped;
  double bound = 0;
  double lowest = -unbounded;
  double highest = unbounded;
};
const PropertyRow properties[] = {
  {"pause", Shape::Flag, false},
  {"mute", Shape::Flag, false},
  {"volume", Shape::Number, true},
  {"speed", Shape::Number, true},
  {"audio-delay", Shape::Number, true},
  {"sub-delay", Shape::Number, true},
  {"aid", Shape::Track, false},
  {"vid", Shape::Track, false},
  {"sid", Shape::Track, false},
  {"audio", Shape::Track, false},  // libmpv's other names of the three
  {"video", Shape::Track, false},
  {"sub", Shape::Track, false},
  {"chapter", Shape::Integer, true},
  {"time-pos", Shape::Time, true},
  {"percent-pos", Shape::Number, true},
  {"loop-file", Shape::FileLoop, false},
  {"loop-playlist", Shape::PlaylistLoop, false},
  {"ab-loop-a", Shape::TimeOrNo, false},
  {"ab-loop-b", Shape::TimeOrNo, false},
  {"sub-visibility", Shape::Flag, false},
  {"sub-scale", Shape::Number, true, maxSubtitleScale, 0, 100},
  {"sub-pos", Shape::Number, true},
  {"sub-font-size", Shape::Number, true, maxSubtitleFontSize, 1, 9000},
  {"sub-border-size", Shape::Number, true, maxSubtitleBorderSize},
  {"sub-color", Shape::Color, false},
  {"sub-border-color", Shape::Color, false},
  {"sub-align-x", Shape::AlignX, false},
  {"sub-align-y", Shape::AlignY, false},
  {"video-zoom", Shape::Number, true},
  {"video-pan-x", Shape::Number, true},
  {"video-pan-y", Shape::Number, true},
  {"panscan", Shape::Number, true},
  {"keepaspect", Shape::Flag, false},
  {"video-aspect-override", Shape::Aspect, false},
};

// One argument of a command: a property of the table, the value for that property, a step of
// that property (a number within its bound), or a value of a fixed shape (within its bound, when
// it has one).
struct Arg
{
  enum Kind
  {
    Property,
    SteppedProperty,
    PropertyValue,
    Step,
    Fixed,
  } kind;
  Shape shape = Shape::Flag;  // for Fixed
  double bound = 0;           // for Fixed
};
const Arg property{Arg::Property};
const Arg steppedProperty{Arg::SteppedProperty};
const Arg propertyValue{Arg::PropertyValue};
const Arg step{Arg::Step};
Arg fixed(Shape shape, double bound = 0)
{
  return Arg{Arg::Fixed, shape, bound};
}

// The commands the page may run: required arguments, then optional ones; with repeatsLast the
// last argument may come again and again; with reverse a first word "!reverse" may precede them;
// with steps libmpv computes the property's new value from its current one.
struct CommandRow
{
  const char* name;
  std::vector<Arg> required;
  std::vector<Arg> optional;
  bool repeatsLast = false;
  bool reverse = false;
  bool steps = false;
};
const std::vector<CommandRow>& commandRows()
{
  static const std::vector<CommandRow> rows{
    {"seek", {fixed(Shape::Time)}, {fixed(Shape::SeekFlags)}},
    {"revert-seek", {}, {fixed(Shape::RevertSeekFlags)}},
    {"frame-step", {}, {}},
    {"frame-back-step", {}, {}},
    {"sub-seek", {fixed(Shape::Integer, maxSubtitleSkip)}, {}},
    {"sub-step", {fixed(Shape::Integer, maxSubtitleSkip)}, {}},
    {"ab-loop", {}, {}},
    {"stop", {}, {}},
    {"set", {property, propertyValue}, {}},
    {"add", {steppedProperty}, {step}, false, false, true},
    {"multiply", {steppedProperty, step}, {}, false, false, true},
    {"cycle", {property}, {fixed(Shape::Direction)}, false, false, true},
    {"cycle-values", {property, propertyValue}, {propertyValue}, true, true},
  };
  return rows;
}

// Words that may precede a command's name; libmpv reads them in the argument array too.
const char* const prefixes[] = {"no-osd", "osd-auto", "osd-bar", "osd-msg", "osd-msg-bar", "raw"};

bool matches(Shape shape, const QString& word)
{
  for (const ShapeRow& row : shapes)
    if (row.shape == shape)
      return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(row.pattern))).match(word).hasMatch();
  return false;
}

// A word of a numeric shape within the bound (0: none).
bool within(double bound, const QString& word)
{
  return bound == 0 || std::abs(word.toDouble()) <= bound;
}

// Each component of a colour of matching shape, where it has components, from 0 to 1. One too small
// for a double reads as 0, as libmpv reads it.
bool componentsWithin(const QString& color)
{
  if (color.startsWith(QLatin1Char('#')))
    return true;
  for (const QString& component : color.split(QLatin1Char('/')))
  {
    const double value = component.toDouble();  // 0 past a double's smallest, infinite past its largest
    if (!(value >= 0 && value <= 1))
      return false;
  }
  return true;
}

// A word of the shape, within the bound, and for a colour with its components in range.
bool fits(Shape shape, double bound, const QString& word)
{
  return matches(shape, word) && within(bound, word) && (shape != Shape::Color || componentsWithin(word));
}

const PropertyRow* findProperty(const QString& name)
{
  for (const PropertyRow& row : properties)
    if (name == QLatin1String(row.name))
      return &row;
  return nullptr;
}

const CommandRow* findCommand(const QString& name)
{
  for (const CommandRow& row : commandRows())
    if (name == QLatin1String(row.name))
      return &row;
  return nullptr;
}

bool isPrefix(const QString& word)
{
  for (const char* prefix : prefixes)
    if (word == QLatin1String(prefix))
      return true;
  return false;
}

// The step of a checked command (prefixes, name, property, then the amount or cycle's direction)
// of a bounded property. add steps by 1 unless told otherwise, and cycle by 1 up or down.
MpvBoundedStep boundedStep(const CommandRow& row, const QStringList& words, int prefixCount, const PropertyRow& stepped)
{
  MpvBoundedStep bounded;
  bounded.property = QString::fromLatin1(stepped.name);
  bounded.bound = stepped.bound;
  bounded.lowest = stepped.lowest;
  bounded.highest = stepped.highest;
  bounded.prefixes = prefixCount;
  const QString name = QString::fromLatin1(row.name);
  const QString argument = words.size() > prefixCount + 2 ? words.at(prefixCount + 2) : QString();
  if (name == QLatin1String("cycle"))
  {
    bounded.kind = MpvBoundedStep::Cycle;
    bounded.amount = argument == QLatin1String("down") ? -1 : 1;
  }
  else
  {
    bounded.kind = name == QLatin1String("multiply") ? MpvBoundedStep::Multiply : MpvBoundedStep::Add;
    if (!argument.isEmpty())
      bounded.amount = argument.toDouble();
  }
  return bounded;
}

struct Word
{
  QString text;
  bool quoted = false;
};

bool isBlank(QChar c)
{
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool endsWord(const QString& text, int i)
{
  return i >= text.size() || isBlank(text.at(i)) || text.at(i) == QLatin1Char(';');
}

// Splits the text into commands of words; answers the first part that is not allowed, or an
// empty text.
QString split(const QString& text, QList<QList<Word>>& commands)
{
  for (const QChar c : text)
    if (c != QLatin1Char('\t') && (c.unicode() < 0x20 || c.unicode() > 0x7e))
      return printableCommandText(QString(c));
  QList<Word> current;
  const int size = static_cast<int>(text.size());
  int i = 0;
  while (i < size)
  {
    const QChar c = text.at(i);
    if (isBlank(c))
    {
      ++i;
      continue;
    }
    if (c == QLatin1Char(';'))
    {
      if (!current.isEmpty())
        commands.append(current);
      current.clear();
      ++i;
      continue;
    }
    const int start = i;
    Word word;
    if (c == QLatin1Char('"') || c == QLatin1Char('\''))
    {
      word.quoted = true;
      for (++i; i < size && text.at(i) != c; ++i)
      {
        if (c == QLatin1Char('"') && text.at(i) == QLatin1Char('\\'))
        {
          if (i + 1 >= size || (text.at(i + 1) != QLatin1Char('"') && text.at(i + 1) != QLatin1Char('\\')))
            return text.mid(i, 2);
          ++i;
        }
        word.text += text.at(i);
      }
      if (i >= size)
        return text.mid(start);  // an open quote
      ++i;
      if (!endsWord(text, i))
        return text.mid(start, i - start + 1);  // a quote followed by more of the word
    }
    else
    {
      for (; !endsWord(text, i); ++i)
      {
        const QChar w = text.at(i);
        if (w == QLatin1Char('"') || w == QLatin1Char('\'') || w == QLatin1Char('`') || w == QLatin1Char('#') ||
            w == QLatin1Char('\\'))
        {
          while (!endsWord(text, i))
            ++i;
          return text.mid(start, i - start);
        }
        word.text += w;
      }
    }
    current.append(word);
  }
  if (!current.isEmpty())
    commands.append(current);
  return QString();
}

// Checks one command against the table; answers the first part that is not allowed, or an empty
// text, the words for libmpv in out, and in bounded, when it steps a bounded property, that step.
QString check(const QList<Word>& words, QStringList& out, std::optional<MpvBoundedStep>& bounded)
{
  int next = 0;
  while (next < words.size() && !words.at(next).quoted && isPrefix(words.at(next).text))
    out.append(words.at(next++).text);
  if (next >= words.size())
    return out.last();
  const int prefixCount = next;
  const Word& name = words.at(next++);
  const CommandRow* row = name.quoted ? nullptr : findCommand(name.text);
  if (!row)
    return name.text;
  out.append(name.text);

  if (row->reverse && next < words.size() && words.at(next).text == QLatin1String("!reverse"))
    out.append(words.at(next++).text);
  const PropertyRow* written = nullptr;
  auto accepts = [&](const Arg& arg, const QString& word) {
    switch (arg.kind)
    {
      case Arg::Property:
        written = findProperty(word);
        return written != nullptr;
      case Arg::SteppedProperty:
        written = findProperty(word);
        return written != nullptr && written->stepped;
      case Arg::PropertyValue:
        return written != nullptr && fits(written->value, written->bound, word);
      case Arg::Step:
        return written != nullptr && matches(Shape::Number, word) && within(written->bound, word);
      case Arg::Fixed:
        return fits(arg.shape, arg.bound, word);
    }
    return false;
  };
  std::vector<Arg> expected = row->required;
  expected.insert(expected.end(), row->optional.begin(), row->optional.end());
  size_t given = 0;
  for (; next < words.size(); ++next, ++given)
  {
    size_t a = given;
    if (a >= expected.size())
    {
      if (!row->repeatsLast || expected.empty())
        return words.at(next).text;  // one argument too many
      a = expected.size() - 1;
    }
    if (!accepts(expected.at(a), words.at(next).text))
      return words.at(next).text;
    out.append(words.at(next).text);
  }
  if (given < row->required.size())
    return name.text;  // an argument missing
  if (row->steps && written && written->bound > 0)
    bounded = boundedStep(*row, out, prefixCount, *written);
  return QString();
}
}  // namespace

MpvCommandParse parseMpvCommand(const QString& text)
{
  MpvCommandParse parse;
  if (text.size() > maxMpvCommandLength)
  {
    parse.refused = QStringLiteral("(more than %1 characters)").arg(maxMpvCommandLength);
    return parse;
  }
  QList<QList<Word>> commands;
  parse.refused = split(text, commands);
  if (parse.refused.isEmpty() && commands.isEmpty())
    parse.refused = QStringLiteral("(no command)");
  for (const QList<Word>& words : commands)
  {
    if (!parse.refused.isEmpty())
      break;
    QStringList out;
    std::optional<MpvBoundedStep> bounded;
    parse.refused = check(words, out, bounded);
    if (bounded)
    {
      bounded->command = static_cast<int>(parse.commands.size());
      parse.steps.append(*bounded);
    }
    parse.commands.append(out);
  }
  if (!parse.refused.isEmpty())
  {
    parse.commands.clear();
    parse.steps.clear();
  }
  return parse;
}

QStringList boundedCommand(const QStringList& words, const MpvBoundedStep& bounded, double current)
{
  double result = bounded.kind == MpvBoundedStep::Multiply ? current * bounded.amount : current + bounded.amount;
  // libmpv's own range: a cycle goes round it, add and multiply stop at its ends.
  if (result > bounded.highest)
    result = bounded.kind == MpvBoundedStep::Cycle ? bounded.lowest : bounded.highest;
  else if (result < bounded.lowest)
    result = bounded.kind == MpvBoundedStep::Cycle ? bounded.highest : bounded.lowest;
  // Then the page's bound, on the side the result passed; a result that is no number fails every
  // comparison and ends at the upper one.
  if (!(result <= bounded.bound))
    result = bounded.bound;
  else if (result < -bounded.bound)
    result = -bounded.bound;
  QStringList set = words.mid(0, bounded.prefixes);
  set << QStringLiteral("set") << bounded.property << QString::number(result, 'g', QLocale::FloatingPointShortest);
  return set;
}

bool isMpvColor(const QString& text)
{
  return fits(Shape::Color, 0, text);
}

QString printableCommandText(const QString& text)
{
  QString printable;
  for (const QChar c : text)
  {
    if (c.unicode() >= 0x20 && c.unicode() <= 0x7e)
      printable += c;
    else if (c.unicode() < 0x100)
      printable += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      printable += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  }
  return printable;
}
