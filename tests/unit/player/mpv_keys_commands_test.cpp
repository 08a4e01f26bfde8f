// Key names as libmpv binds them, and how the page's command text is read and checked.

#include "player/MpvCommandFilter.h"
#include "player/MpvKeys.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <limits>
#include <string>

DORV_GUARD_ERROR_LINES();

TEST(MpvKeys, NamesAsLibmpvBindsThem)
{
  struct Row
  {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    const char* expected;
    bool isText;
  };
  const Row rows[] = {
    {"letter", Qt::Key_A, Qt::NoModifier, "a", "a", true},
    {"Shift with text", Qt::Key_A, Qt::ShiftModifier, "A", "A", true},
    {"Shift without text", Qt::Key_F5, Qt::ShiftModifier, "", "Shift+0x1000034", false},
    {"Ctrl+A with its control text", Qt::Key_A, Qt::ControlModifier, QString(QChar(1)), "Ctrl+a", false},
    {"Ctrl+Shift+A", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(1)), "Ctrl+A", false},
    {"Ctrl+A without text", Qt::Key_A, Qt::ControlModifier, "", "Ctrl+a", false},
    {"Alt and Meta in order", Qt::Key_X, Qt::AltModifier | Qt::MetaModifier | Qt::ControlModifier, "x",
     "Ctrl+Alt+Meta+x", false},
    {"space", Qt::Key_Space, Qt::NoModifier, " ", "SPACE", true},
    {"number sign", Qt::Key_NumberSign, Qt::ShiftModifier, "#", "SHARP", true},
    {"ideographic space", 0x3000, Qt::NoModifier, QString(QChar(0x3000)), "IDEOGRAPHIC_SPACE", true},
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", "ENTER", false},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "ENTER", false},
    {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", "TAB", false},
    {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "BS", false},
    {"Delete", Qt::Key_Delete, Qt::NoModifier, "", "DEL", false},
    {"Insert", Qt::Key_Insert, Qt::NoModifier, "", "INS", false},
    {"Home", Qt::Key_Home, Qt::NoModifier, "", "HOME", false},
    {"End", Qt::Key_End, Qt::NoModifier, "", "END", false},
    {"Page Up", Qt::Key_PageUp, Qt::NoModifier, "", "PGUP", false},
    {"Page Down", Qt::Key_PageDown, Qt::NoModifier, "", "PGDWN", false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "ESC", false},
    {"Print", Qt::Key_Print, Qt::NoModifier, "", "PRINT", false},
    {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, "", "Shift+LEFT", false},
    {"Right", Qt::Key_Right, Qt::NoModifier, "", "RIGHT", false},
    {"Up", Qt::Key_Up, Qt::NoModifier, "", "UP", false},
    {"Down", Qt::Key_Down, Qt::NoModifier, "", "DOWN", false},
    {"character from the key code", Qt::Key_B, Qt::NoModifier, "", "b", true},
    {"a key without name or text", Qt::Key_VolumeUp, Qt::NoModifier, "", "0x1000072", false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, row.text);
    EXPECT_EQ(mpvKeyName(event).toStdString(), row.expected);
    EXPECT_EQ(isMpvTextKey(event), row.isText);
  }
}

// Each step of a bounded property reaches libmpv as a set of what libmpv would step to (add and
// multiply stop at the ends of its range, cycle wraps round it), ended at the bound; libmpv is
// left nothing to compute. Each word of a list is within its bound, their products are not.
TEST(MpvCommandFilter, ABoundedStepSetsWhatLibmpvWouldStepToEndedAtTheBound)
{
  struct Row
  {
    const char* text;
    double current;
    const char* words;
  };
  const Row rows[] = {
    // Within the bound: libmpv's own result.
    {"add sub-font-size 10", 40, "set|sub-font-size|50"},
    {"add sub-font-size", 199, "set|sub-font-size|200"},
    {"osd-msg multiply sub-scale 2", 4.5, "osd-msg|set|sub-scale|9"},
    {"cycle sub-scale down", 1.25, "set|sub-scale|0.25"},
    {"no-osd raw add sub-border-size 0.1", 0.5, "no-osd|raw|set|sub-border-size|0.6"},
    // Past the bound: the bound.
    {"multiply sub-font-size 200", 200, "set|sub-font-size|200"},
    {"multiply sub-scale 10", 10, "set|sub-scale|10"},
    {"add sub-font-size 10", 195, "set|sub-font-size|200"},
    {"add sub-font-size", 199.5, "set|sub-font-size|200"},
    {"cycle sub-scale", 9.5, "set|sub-scale|10"},
    {"cycle sub-font-size up", 200, "set|sub-font-size|200"},
    {"add sub-border-size 0", 11, "set|sub-border-size|10"},  // from a value set outside the page
    {"add sub-border-size -10", -5, "set|sub-border-size|-10"},
    {"multiply sub-border-size -10", -10, "set|sub-border-size|10"},
    {"add sub-scale 1", std::numeric_limits<double>::quiet_NaN(), "set|sub-scale|10"},
    // At libmpv's smallest value: add and multiply stop there, cycle wraps to its largest, which is
    // past the bound. The border size has no smallest.
    {"add sub-font-size -10", 5, "set|sub-font-size|1"},
    {"multiply sub-font-size -1", 100, "set|sub-font-size|1"},
    {"multiply sub-scale -10", 10, "set|sub-scale|0"},
    {"cycle sub-font-size down", 1, "set|sub-font-size|200"},
    {"cycle sub-font-size down", 1.5, "set|sub-font-size|200"},
    {"cycle sub-font-size down", 2, "set|sub-font-size|1"},
    {"osd-auto cycle sub-scale down", 0.5, "osd-auto|set|sub-scale|10"},
    {"cycle sub-border-size down", 0.5, "set|sub-border-size|-0.5"},
    // Past libmpv's largest value, as a cycle goes on from its smallest.
    {"cycle sub-font-size", 8999.5, "set|sub-font-size|1"},
    {"cycle sub-scale", 99.5, "set|sub-scale|0"},
    {"cycle sub-scale", 99, "set|sub-scale|10"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(std::string(row.text) + " from " + std::to_string(row.current));
    const MpvCommandParse parse = parseMpvCommand(row.text);
    ASSERT_EQ(parse.commands.size(), 1);
    ASSERT_EQ(parse.steps.size(), 1);
    EXPECT_EQ(boundedCommand(parse.commands.at(0), parse.steps.at(0), row.current).join('|').toStdString(), row.words);
  }
}

TEST(MpvCommandFilter, PassesOnlyPlaybackControlsWordByWord)
{
  struct Row
  {
    const char* text;
    const char* words;    // accepted: the commands for libmpv, words joined by '|', commands by ';'
    const char* refused;  // refused: the part named in the log
  };
  const Row rows[] = {
    // Playback controls, as libmpv gets them.
    {"set pause yes", "set|pause|yes", ""},
    {"seek 10 absolute", "seek|10|absolute", ""},
    {"seek -5", "seek|-5", ""},
    {"seek 1:30 absolute+exact", "seek|1:30|absolute+exact", ""},
    {"frame-step; frame-back-step", "frame-step;frame-back-step", ""},
    {"set volume 40; add speed 0.1", "set|volume|40;add|speed|0.1", ""},
    {"  no-osd\tadd volume -5 ;", "no-osd|add|volume|-5", ""},
    {"multiply speed 2", "multiply|speed|2", ""},
    {"cycle pause", "cycle|pause", ""},
    {"cycle aid down", "cycle|aid|down", ""},
    {"set sid no", "set|sid|no", ""},
    {"cycle sub; cycle audio down; set video auto; set sub 2", "cycle|sub;cycle|audio|down;set|video|auto;set|sub|2",
     ""},
    {"set sub /tmp/a.srt", "", "/tmp/a.srt"},
    {"add chapter -1", "add|chapter|-1", ""},
    {"set time-pos 01:02.5", "set|time-pos|01:02.5", ""},
    {"set loop-file inf", "set|loop-file|inf", ""},
    {"cycle-values !reverse sub-align-y top bottom", "cycle-values|!reverse|sub-align-y|top|bottom", ""},
    {"set sub-color \"#FFFF0000\"", "set|sub-color|#FFFF0000", ""},
    {"set sub-color '1/0/0/0.5'", "set|sub-color|1/0/0/0.5", ""},
    {"set sub-color 0.5; set sub-border-color 0.5/0.8; set sub-color .5/1.",
     "set|sub-color|0.5;set|sub-border-color|0.5/0.8;set|sub-color|.5/1.", ""},
    {"set sub-color 1/0/0", "set|sub-color|1/0/0", ""},
    {"set sub-color +0.5/1e-1/00.5/0.1234567890", "set|sub-color|+0.5/1e-1/00.5/0.1234567890", ""},
    {"set sub-border-color 1.5", "", "1.5"},
    {"set sub-border-color 0x0.8", "", "0x0.8"},
    {"set sub-color 0.5/0.5/0.5/0.5/0.5", "", "0.5/0.5/0.5/0.5/0.5"},
    {"set sub-color 0.5/", "", "0.5/"},
    {"set \"video-aspect-override\" 16:9", "set|video-aspect-override|16:9", ""},
    // What costs per unit, within its bound and beyond it.
    {"sub-step 100; sub-seek -100", "sub-step|100;sub-seek|-100", ""},
    {"sub-step 101", "", "101"},
    {"sub-step 999999999", "", "999999999"},
    {"sub-seek -101", "", "-101"},
    {"set sub-font-size 200; set sub-scale 10; set sub-border-size 10",
     "set|sub-font-size|200;set|sub-scale|10;set|sub-border-size|10", ""},
    {"set sub-font-size 9000", "", "9000"},
    {"set sub-scale 10.5", "", "10.5"},
    {"set sub-border-size 11", "", "11"},
    {"add sub-font-size 201", "", "201"},
    {"multiply sub-scale 11", "", "11"},
    {"cycle-values sub-font-size 40 250", "", "250"},
    // Commands the table does not name, wherever they stand.
    {"loadfile \"run this.mkv\"", "", "loadfile"},
    {"loadfile /tmp/a.mkv replace input-ipc-server=/tmp/s", "", "loadfile"},
    {"loadlist /tmp/list", "", "loadlist"},
    {"show-text \"quit; run\"", "", "show-text"},
    {"run /bin/sh -c id", "", "run"},
    {"no-osd run sh", "", "run"},
    {"set pause yes;run sh", "", "run"},
    {"set pause yes ; no-osd run sh", "", "run"},
    {"load-script /tmp/x.lua", "", "load-script"},
    {"dump-cache 0 10 /tmp/out", "", "dump-cache"},
    {"screenshot-to-file /tmp/a.png", "", "screenshot-to-file"},
    {"af add lavfi=[anull]", "", "af"},
    {"vf add lavfi=[null]", "", "vf"},
    {"change-list af append lavfi=[anull]", "", "change-list"},
    {"keybind a quit", "", "keybind"},
    {"quit", "", "quit"},
    {"stop keep-playlist", "", "keep-playlist"},
    // Properties the table does not name: options that write files, open sockets, load code.
    {"set input-ipc-server /tmp/socket", "", "input-ipc-server"},
    {"set options/volume 10", "", "options/volume"},
    {"set file-local-options/stream-record /tmp/x", "", "file-local-options/stream-record"},
    {"set ao-pcm-file /tmp/x.wav", "", "ao-pcm-file"},
    {"set vo-image-outdir /tmp", "", "vo-image-outdir"},
    {"set af lavfi=[anull]", "", "af"},
    {"set lavfi-complex \"[aid1]anull[ao]\"", "", "lavfi-complex"},
    {"cycle-values !reverse log-file a b", "", "log-file"},
    // Values of the wrong shape, missing or extra arguments.
    {"set volume loud", "", "loud"},
    {"set pause 1", "", "1"},
    {"add pause 1", "", "pause"},
    {"set volume", "", "set"},
    {"set volume 40 50", "", "50"},
    {"seek 10 2", "", "2"},
    {"cycle-values !reverse", "", "cycle-values"},
    // Text that libmpv could read otherwise: control characters, escapes, quoting, comments.
    {"run\f/bin/touch /tmp/x", "", "\\x0c"},
    {"subprocess\v/bin/touch", "", "\\x0b"},
    {"set\finput-ipc-server /tmp/s", "", "\\x0c"},
    {"set mute yes\nrun sh", "", "\\x0a"},
    {"set mute yes\rrun sh", "", "\\x0d"},
    {"set volume\xc2\xa0"
     "40",
     "", "\\xa0"},
    {"set volume 40\xe2\x80\xa8run sh", "", "\\u2028"},
    {"\"\\x72un\" /bin/sh", "", "\\x"},
    {"\"run\" /bin/sh", "", "run"},
    {"'run' sh", "", "run"},
    {"set volume 4\\0", "", "4\\0"},
    {"set volume 40\"x\"", "", "40\"x\""},
    {"set volume \"40\"x", "", "\"40\"x"},
    {"set volume \"40", "", "\"40"},
    {"set volume `|40|`", "", "`|40|`"},
    {"set sub-color #FF0000", "", "#FF0000"},
    {"set volume 40 # a comment", "", "#"},
    // Prefixes other than the OSD ones and raw, and texts without a command.
    {"expand-properties set volume ${volume}", "", "expand-properties"},
    {"raw async subprocess x", "", "async"},
    {"no-osd", "", "no-osd"},
    {"", "", "(no command)"},
    {" ; ;", "", "(no command)"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.text);
    const MpvCommandParse parse = parseMpvCommand(QString::fromUtf8(row.text));
    QStringList commands;
    for (const QStringList& words : parse.commands)
      commands.append(words.join('|'));
    EXPECT_EQ(commands.join(';').toStdString(), row.words);
    EXPECT_EQ(parse.refused.toStdString(), row.refused);
  }
  // The bounded properties that a command steps, which libmpv would take past their bounds.
  const MpvCommandParse stepped = parseMpvCommand(
    "add sub-font-size 10; set sub-scale 2; osd-msg cycle sub-scale down; multiply speed 2; cycle pause; add sub-border-size");
  const double none = std::numeric_limits<double>::infinity();
  const QList<MpvBoundedStep> steps{
    {0, "sub-font-size", maxSubtitleFontSize, 1, 9000, MpvBoundedStep::Add, 10, 0},
    {2, "sub-scale", maxSubtitleScale, 0, 100, MpvBoundedStep::Cycle, -1, 1},
    {5, "sub-border-size", maxSubtitleBorderSize, -none, none, MpvBoundedStep::Add, 1, 0},
  };
  EXPECT_EQ(stepped.steps, steps);
  EXPECT_TRUE(parseMpvCommand("add sub-font-size 10; run x").steps.isEmpty());

  // A text over the length limit, even of allowed commands.
  QString longText = "set volume 40";
  while (longText.size() <= maxMpvCommandLength)
    longText += ";set volume 40";
  EXPECT_TRUE(parseMpvCommand(longText).commands.isEmpty());
  EXPECT_FALSE(parseMpvCommand(longText).refused.isEmpty());
}
