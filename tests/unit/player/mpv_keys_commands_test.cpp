// Key names as libmpv binds them, and the commands the page may not run.

#include "player/MpvCommandFilter.h"
#include "player/MpvKeys.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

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

TEST(MpvCommandFilter, RefusesWhatReachesBeyondPlayback)
{
  struct Row
  {
    const char* text;
    const char* refused;  // empty: allowed
  };
  const Row rows[] = {
    {"set pause yes", ""},
    {"seek 10 absolute", ""},
    {"cycle sub", ""},
    {"loadfile \"run this.mkv\"", ""},
    {"show-text \"quit; run\"", ""},
    {"set volume 40; add speed 0.1", ""},
    {"run /bin/sh -c id", "run"},
    {"  run sh", "run"},
    {"no-osd run sh", "run"},
    {"raw async subprocess x", "subprocess"},
    {"set pause yes;run sh", "run"},
    {"set pause yes ; no-osd run sh", "run"},
    {"show-text 'a;b' ; run sh", "run"},
    {"show-text `|x;y|` ; quit", "quit"},
    {"show-text \"a\\\"; run sh\"", ""},
    {"load-script /tmp/x.lua", "load-script"},
    {"screenshot", "screenshot"},
    {"screenshot-to-file /tmp/a.png", "screenshot-to-file"},
    {"dump-cache 0 10 /tmp/out", "dump-cache"},
    {"write-watch-later-config", "write-watch-later-config"},
    {"delete-watch-later-config", "delete-watch-later-config"},
    {"quit", "quit"},
    {"quit-watch-later", "quit-watch-later"},
    {"overlay-add 1 0 0 /tmp/f 0 bgra 1 1 4", "overlay-add"},
    {"keybind a quit", "keybind"},
    {"define-section s \"a quit\"", "define-section"},
    {"set input-ipc-server /tmp/socket", "input-ipc-server"},
    {"set options/log-file /tmp/log", "options/log-file"},
    {"change-list scripts append /tmp/x.lua", "scripts"},
    {"set script-opts ytdl_hook-ytdl_path=/bin/sh", "script-opts"},
    {"set stream-record /tmp/dump.ts", "stream-record"},
    {"cycle-values !reverse log-file a b", "log-file"},
    {"set file-local-options/stream-record /tmp/x", "file-local-options/stream-record"},
    {"set scripts-append /tmp/x.lua", "scripts-append"},
    {"set mute yes\nrun sh", "run"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(refusedMpvCommand(QString::fromUtf8(row.text)).toStdString(), row.refused);
  }
}
