#include "player/MpvCommandFilter.h"

#include <QStringList>

namespace
{
// Commands that start programs, load code, write or delete files, bind keys or end the core.
const QStringList refusedCommands{
  QStringLiteral("run"),
  QStringLiteral("subprocess"),
  QStringLiteral("load-script"),
  QStringLiteral("screenshot"),
  QStringLiteral("screenshot-to-file"),
  QStringLiteral("dump-cache"),
  QStringLiteral("ab-loop-dump-cache"),
  QStringLiteral("overlay-add"),
  QStringLiteral("keybind"),
  QStringLiteral("define-section"),
  QStringLiteral("load-input-conf"),
};
// Any command whose name holds one of these.
const QStringList refusedCommandParts{
  QStringLiteral("watch-later"),
};
// Any command whose name starts with one of these.
const QStringList refusedCommandStarts{
  QStringLiteral("quit"),
};

// Options that name files, sockets, scripts or programs; also refused with a list suffix
// ("scripts-append", "script-opts-add").
const QStringList refusedOptions{
  QStringLiteral("input-ipc-server"),
  QStringLiteral("input-ipc-client"),
  QStringLiteral("log-file"),
  QStringLiteral("script"),
  QStringLiteral("scripts"),
  QStringLiteral("script-opts"),
  QStringLiteral("load-scripts"),
  QStringLiteral("lua"),
  QStringLiteral("stream-record"),
  QStringLiteral("record-file"),
  QStringLiteral("stream-dump"),
  QStringLiteral("dump-stats"),
  QStringLiteral("include"),
  QStringLiteral("input-conf"),
  QStringLiteral("watch-later-directory"),
  QStringLiteral("watch-later-dir"),
  QStringLiteral("screenshot-directory"),
  QStringLiteral("screenshot-dir"),
  QStringLiteral("screenshot-template"),
  QStringLiteral("ytdl"),
  QStringLiteral("ytdl-raw-options"),
};

// Commands whose first argument (after cycle-values' "!reverse") is a property written.
const QStringList propertyWriters{
  QStringLiteral("set"),
  QStringLiteral("add"),
  QStringLiteral("cycle"),
  QStringLiteral("multiply"),
  QStringLiteral("cycle-values"),
  QStringLiteral("change-list"),
};

// Words libmpv accepts before a command's name.
const QStringList commandPrefixes{
  QStringLiteral("no-osd"),
  QStringLiteral("osd-auto"),
  QStringLiteral("osd-bar"),
  QStringLiteral("osd-msg"),
  QStringLiteral("osd-msg-bar"),
  QStringLiteral("raw"),
  QStringLiteral("expand-properties"),
  QStringLiteral("repeatable"),
  QStringLiteral("nonrepeatable"),
  QStringLiteral("nonscalable"),
  QStringLiteral("async"),
  QStringLiteral("sync"),
};

bool isBlank(QChar c)
{
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool endsCommand(QChar c)
{
  return c == QLatin1Char(';') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Splits the text into commands and their words as libmpv's command parser does: words end at
// blanks, ";" or "#"; a word may be quoted with "..." (backslash escapes), '...' or `X...X`.
// Anything unusual splits into more commands rather than fewer.
QList<QStringList> splitCommands(const QString& text)
{
  QList<QStringList> commands{QStringList()};
  int i = 0;
  const int size = static_cast<int>(text.size());
  while (i < size)
  {
    const QChar c = text.at(i);
    if (isBlank(c))
    {
      ++i;
      continue;
    }
    if (endsCommand(c) || c == QLatin1Char('#'))
    {
      if (!commands.last().isEmpty())
        commands.append(QStringList());
      ++i;
      continue;
    }
    QString word;
    if (c == QLatin1Char('"'))
    {
      for (++i; i < size && text.at(i) != QLatin1Char('"'); ++i)
      {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < size)
          ++i;
        word += text.at(i);
      }
      ++i;
    }
    else if (c == QLatin1Char('\''))
    {
      const int end = text.indexOf(QLatin1Char('\''), i + 1);
      word = text.mid(i + 1, end < 0 ? -1 : end - i - 1);
      i = end < 0 ? size : end + 1;
    }
    else if (c == QLatin1Char('`') && i + 1 < size)
    {
      const QString close = QString(text.at(i + 1)) + QLatin1Char('`');
      const int end = text.indexOf(close, i + 2);
      word = text.mid(i + 2, end < 0 ? -1 : end - i - 2);
      i = end < 0 ? size : end + 2;
    }
    else
    {
      while (i < size && !isBlank(text.at(i)) && !endsCommand(text.at(i)) && text.at(i) != QLatin1Char('#'))
        word += text.at(i++);
    }
    commands.last().append(word);
  }
  return commands;
}

bool isRefusedCommand(const QString& name)
{
  if (refusedCommands.contains(name))
    return true;
  for (const QString& part : refusedCommandParts)
    if (name.contains(part))
      return true;
  for (const QString& start : refusedCommandStarts)
    if (name.startsWith(start))
      return true;
  return false;
}

bool isRefusedOption(QString name)
{
  for (const char* prefix : {"options/", "file-local-options/"})
    if (name.startsWith(QLatin1String(prefix)))
      name = name.mid(static_cast<int>(qstrlen(prefix)));
  for (const QString& option : refusedOptions)
    if (name == option || name.startsWith(option + QLatin1Char('-')))
      return true;
  return false;
}
}  // namespace

QString refusedMpvCommand(const QString& text)
{
  for (QStringList words : splitCommands(text))
  {
    while (!words.isEmpty() && commandPrefixes.contains(words.first()))
      words.removeFirst();
    if (words.isEmpty())
      continue;
    const QString name = words.takeFirst();
    if (isRefusedCommand(name))
      return name;
    if (!propertyWriters.contains(name))
      continue;
    if (name == QLatin1String("cycle-values") && !words.isEmpty() && words.first() == QLatin1String("!reverse"))
      words.removeFirst();
    if (!words.isEmpty() && isRefusedOption(words.first()))
      return words.first();
  }
  return QString();
}
