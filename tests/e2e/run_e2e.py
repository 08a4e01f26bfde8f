#!/usr/bin/env python3
"""Runs the program on a test page under a virtual display and checks what it leaves behind.

A private Xvfb (on a display number it picks itself) with openbox as window manager; the
program is started with --url on the page (or on its own web client without --page), with its
folders in a temporary directory. For a page that plays, the harness can make a short clip with
FFmpeg's lavfi sources (its path and length go to the page as the query items "clip" and "seconds") and write an mpv.conf
into the user-data folder that sends video and audio nowhere, as this machine has neither. The
steps that wait for a log line and then press a key or read the screen run in the order in which
they are given. The run passes when the window appears, every step holds, every expected log line
arrives, the expected settings are stored, and the program ends with exit code 0, either because
the page ended it or because the harness closed the window as a user would. Every wait is bounded
by the time limit.
"""

import argparse
import configparser
import contextlib
import ctypes
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

WINDOW_TITLE = "Dorv Taldo"
LOG_NAME = "Dorv Taldo.log"


class Failure(Exception):
    pass


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def wait_for(self, what, probe, interval=0.1, last_seen=None):
        """Polls probe until it answers a true value; last_seen, when given, tells a time-out what
        was there instead."""
        while True:
            value = probe()
            if value:
                return value
            if self.left() <= 0:
                raise Failure("timed out waiting for " + what + (" (seen: %s)" % last_seen() if last_seen else ""))
            time.sleep(interval)


def start_display(work):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(work / "xvfb.log", "w"))
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def window_id(env):
    """The id of the program's top-level window, or None."""
    result = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if '"%s"' % WINDOW_TITLE in line:
            fields = line.split()
            if fields and fields[0].startswith("0x"):
                geometry = [f for f in fields if "x" in f and "+" in f]
                if geometry and not geometry[0].startswith("1x1"):
                    return int(fields[0], 16)
    return None


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, up to those the harness reads."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_xlib_handles = None


def _xlib():
    """libX11 and libXtst with the prototypes the harness calls, loaded once."""
    global _xlib_handles
    if _xlib_handles is None:
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        display, window = ctypes.c_void_p, ctypes.c_ulong
        for name, restype, argtypes in [
            ("XOpenDisplay", display, [ctypes.c_char_p]),
            ("XCloseDisplay", ctypes.c_int, [display]),
            ("XFlush", ctypes.c_int, [display]),
            ("XSync", ctypes.c_int, [display, ctypes.c_int]),
            ("XInternAtom", ctypes.c_ulong, [display, ctypes.c_char_p, ctypes.c_int]),
            ("XSendEvent", ctypes.c_int, [display, window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]),
            ("XStringToKeysym", ctypes.c_ulong, [ctypes.c_char_p]),
            ("XKeysymToKeycode", ctypes.c_ubyte, [display, ctypes.c_ulong]),
            ("XSetInputFocus", ctypes.c_int, [display, window, ctypes.c_int, ctypes.c_ulong]),
            ("XDefaultRootWindow", window, [display]),
            ("XGetImage", ctypes.c_void_p, [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]),
            ("XGetPixel", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]),
            ("XDestroyImage", ctypes.c_int, [ctypes.c_void_p]),
        ]:
            function = getattr(x11, name)
            function.restype, function.argtypes = restype, argtypes
        xtst.XTestFakeKeyEvent.argtypes = [display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        _xlib_handles = x11, xtst
    return _xlib_handles


@contextlib.contextmanager
def x_display(display):
    """A connection to the X display, closed when the block ends."""
    x11, _ = _xlib()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open the display " + display)
    try:
        yield dpy
    finally:
        x11.XCloseDisplay(dpy)


def close_window(display, window):
    """Asks the window to close through WM_DELETE_WINDOW, as the window manager's close button does."""
    x11, _ = _xlib()
    with x_display(display) as dpy:
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)


def press_key(display, window, name):
    """Presses and releases a key through the XTest extension, as a keyboard would, with the input
    focus on the window."""
    x11, xtst = _xlib()
    with x_display(display) as dpy:
        code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(name.encode()))
        if not code:
            raise Failure("no key code for " + name)
        x11.XSetInputFocus(dpy, window, 2, 0)  # RevertToParent, CurrentTime
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XSync(dpy, 0)


def make_clip(path, seconds):
    """A short clip with a test picture and a tone, made by FFmpeg's lavfi sources."""
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=%g" % seconds,
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=%g" % seconds,
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest", str(path)], check=True, timeout=60)


def make_colour_clip(path, seconds, colour):
    """A clip of one colour over the whole picture, without sound."""
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "color=c=%s:size=640x360:rate=30:duration=%g" % (colour, seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", str(path)],
                   check=True, timeout=60)


SCREEN = (1920, 1080)
COLOURS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "black": (0, 0, 0)}


def parse_colour(text):
    """A colour named in COLOURS, or "rrggbb", as ((red, green, blue), how far each channel may be
    off): a name matches decoded video, which is near its colour; "rrggbb" matches exactly."""
    if text in COLOURS:
        return COLOURS[text], 60
    if len(text) == 6 and all(c in "0123456789abcdefABCDEF" for c in text):
        value = int(text, 16)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF), 0
    raise Failure("not a colour: %r (a name of %s, or rrggbb)" % (text, ", ".join(COLOURS)))


def matches(pixel, colour):
    want, tolerance = colour
    return pixel is not None and all(abs(a - b) <= tolerance for a, b in zip(pixel, want))


def pixel_text(pixel):
    return "%02x%02x%02x" % pixel if pixel else "nothing readable"


def screen_pixel(display, x, y):
    """The colour of one pixel of the screen, as (red, green, blue), read through Xlib; None when
    it cannot be read."""
    x11, _ = _xlib()
    with x_display(display) as dpy:
        image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        pixel = x11.XGetPixel(image, 0, 0)
        x11.XDestroyImage(image)
    return (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF  # the 24-bit screen is TrueColor


GRID = (48, 27)  # points across and down the screen at which a picture is compared


def grid_rows():
    return [(2 * j + 1) * SCREEN[1] // (2 * GRID[1]) for j in range(GRID[1])]


def grid_points():
    return [((2 * i + 1) * SCREEN[0] // (2 * GRID[0]), y) for y in grid_rows() for i in range(GRID[0])]


class Screen:
    """The screen's grid rows, whole, as read at one moment: 32 bits a pixel, blue first (the
    24-bit TrueColor screen of Xvfb on a little-endian machine). The rows cross every part of the
    picture, and reading them is quick enough to follow a playing clip."""

    def __init__(self, rows):
        self.rows = rows

    def pixel(self, x, y):
        blue, green, red = self.rows[y][x * 4:x * 4 + 3]
        return red, green, blue

    def __eq__(self, other):
        return isinstance(other, Screen) and self.rows == other.rows


def read_screen(display):
    """The screen's grid rows through Xlib, or None when they cannot be read."""
    x11, _ = _xlib()
    rows = {}
    with x_display(display) as dpy:
        for y in grid_rows():
            image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), 0, y, SCREEN[0], 1, 0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                return None
            try:
                header = _XImage.from_address(image)
                if header.bits_per_pixel != 32 or header.byte_order != 0:  # LSBFirst
                    raise Failure("the screen is not read as 32-bit little-endian pixels")
                rows[y] = ctypes.string_at(header.data, SCREEN[0] * 4)
            finally:
                x11.XDestroyImage(image)
    return Screen(rows)


def clip_picture(clip):
    """What of the clip's picture stays the same all through it, scaled to the screen: a map from
    grid point to colour, made from frames three seconds apart decoded by FFmpeg. Moving parts (a
    clock, a sweep) are left out, so that any moment of the clip matches."""
    size = SCREEN[0] * SCREEN[1] * 3
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(clip), "-vf",
                          "fps=1/3,scale=%d:%d" % SCREEN, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True, timeout=60).stdout
    frames = [raw[at:at + size] for at in range(0, len(raw) - size + 1, size)]
    if len(frames) < 2:
        raise Failure("the clip %s is too short to tell its picture" % clip)
    steady = {}
    for x, y in grid_points():
        at = (y * SCREEN[0] + x) * 3
        colours = [tuple(frame[at:at + 3]) for frame in frames]
        if all(max(abs(a - b) for a, b in zip(colour, colours[0])) <= 8 for colour in colours):
            steady[(x, y)] = colours[0]
    if len(steady) < len(grid_points()) // 2:
        raise Failure("the clip %s has too little steady picture to compare" % clip)
    return steady


PICTURE_SHARE = 0.75  # of the clip's steady points, how many the screen must show
PICTURE_TOLERANCE = 60  # per channel: the player's scaler and colour conversion are not FFmpeg's


def picture_share(screen, steady):
    """The share of the steady points of the clip's picture at which the screen shows it."""
    if not screen:
        return 0.0
    hits = sum(1 for (x, y), colour in steady.items()
               if matches(screen.pixel(x, y), (colour, PICTURE_TOLERANCE)))
    return hits / len(steady)


def read_settings(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    try:
        parser.read(path)
    except configparser.Error:
        return {}
    values = {}
    for section in parser.sections():
        prefix = "" if section == "General" else section + "/"
        for key, value in parser.items(section):
            values[prefix + key] = value
    return values


def stop(process, grace=5):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Step(argparse.Action):
    """An option that waits for a log line and then acts or checks; the steps run in the order of
    the command line, whatever their kind."""

    def __call__(self, parser, namespace, value, option_string=None):
        if getattr(namespace, "steps", None) is None:
            namespace.steps = []
        namespace.steps.append((self.dest, value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--page", help="the test page; without it the program loads its own web client")
    parser.add_argument("--clip", type=float, metavar="SECONDS",
                        help="make a clip this long and hand its path and length to the page (query items clip, seconds)")
    parser.add_argument("--clip-colour", help="make the clip of --clip in this one colour, without sound")
    parser.add_argument("--audio-off", action="store_true", help="write only ao=null into the user-data folder's mpv.conf")
    parser.add_argument("--expect-pixel", action=Step, default=[],
                        help="X,Y=COLOUR@TEXT: once a log line holds TEXT, the screen pixel X,Y (of 1920x1080) must"
                             " turn COLOUR: one of " + ", ".join(COLOURS) + " (near it), or rrggbb (exactly)")
    parser.add_argument("--null-output", action="store_true",
                        help="write vo=null and ao=null into the user-data folder's mpv.conf")
    parser.add_argument("--expect-log", action="append", default=[], help="a text that a log line must hold")
    parser.add_argument("--expect-setting", action="append", default=[], help="KEY=VALUE stored at the end")
    parser.add_argument("--press", action=Step, default=[],
                        help="KEY@TEXT: once a log line holds TEXT, press and release the X key KEY")
    parser.add_argument("--expect-picture", action=Step, default=[],
                        help="CLIP@TEXT: once a log line holds TEXT, most of the screen must show the picture of the"
                             " clip CLIP (full screen, as FFmpeg decodes it)")
    parser.add_argument("--expect-moving", action=Step, default=[],
                        help="TEXT: once a log line holds TEXT, the screen must change")
    parser.add_argument("--expect-still", action=Step, default=[],
                        help="SECONDS@TEXT: once a log line holds TEXT, the screen must come to rest and then stay"
                             " unchanged for SECONDS")
    parser.add_argument("--forbid-log", action="append", default=[],
                        help="a text that neither the log nor the program's output may hold")
    parser.add_argument("--close", action="store_true", help="close the window once everything expected arrived")
    parser.add_argument("--second-instance", action="store_true", help="check that a second start ends with 1")
    parser.add_argument("--screenshot", help="take a screenshot of the screen into this file before the end")
    parser.add_argument("--time-limit", type=float, default=120)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("program_args", nargs="*")
    args = parser.parse_args()

    deadline = Deadline(args.time_limit)
    work = pathlib.Path(tempfile.mkdtemp(prefix="dorv-e2e-"))
    xvfb = wm = program = None
    log_path = work / "logs" / LOG_NAME
    ok = False
    try:
        xvfb, display = start_display(work)
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": str(work),
            "DORV_USERDATA_DIR": str(work / "userdata"),
            "DORV_LOG_DIR": str(work / "logs"),
            "DORV_CACHE_DIR": str(work / "cache"),
            "DORV_STORAGE_INI_DIR": str(work),
        })
        if os.geteuid() == 0:
            env["QTWEBENGINE_CHROMIUM_FLAGS"] = ("--no-sandbox " + env.get("QTWEBENGINE_CHROMIUM_FLAGS", "")).strip()
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=open(work / "openbox.log", "w"))
        deadline.wait_for("the window manager", lambda: subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True
        ).stdout.count("window id") > 0)

        if args.null_output:
            (work / "userdata").mkdir(parents=True, exist_ok=True)
            (work / "userdata" / "mpv.conf").write_text("vo=null\nao=null\n")
        elif args.audio_off:
            (work / "userdata").mkdir(parents=True, exist_ok=True)
            (work / "userdata" / "mpv.conf").write_text("ao=null\n")
        pictures = {}  # made before the start: the clip may be playing by the time a step comes
        for kind, item in getattr(args, "steps", None) or []:
            if kind == "expect_picture" and item.split("@", 1)[0] not in pictures:
                pictures[item.split("@", 1)[0]] = clip_picture(item.split("@", 1)[0])
        command = [args.program]
        if args.page:
            url = pathlib.Path(args.page).resolve().as_uri()
            if args.clip:
                clip = work / "clip.mp4"
                if args.clip_colour:
                    make_colour_clip(clip, args.clip, args.clip_colour)
                else:
                    make_clip(clip, args.clip)
                url += "?" + urllib.parse.urlencode({"clip": str(clip), "seconds": args.clip})
            command += ["--url", url]
        command += args.program_args
        print("running:", " ".join(command), "on", display, flush=True)
        program = subprocess.Popen(command, env=env, stdout=open(work / "program.out", "w"), stderr=subprocess.STDOUT)

        def log_text():
            return log_path.read_text(errors="replace") if log_path.exists() else ""

        def ended_early():
            if program.poll() is not None:
                raise Failure("the program ended early with %d" % program.returncode)
            return False

        window = deadline.wait_for("the window", lambda: ended_early() or window_id(env))
        print("window 0x%x is up" % window, flush=True)
        def wait_for_log(text):
            deadline.wait_for("the log line " + repr(text), lambda: (text in log_text() or ended_early()), 0.2)

        for kind, item in getattr(args, "steps", None) or []:
            if kind == "expect_pixel":
                place, rest = item.split("=", 1)
                name, text = rest.split("@", 1)
                colour = parse_colour(name)
                x, y = (int(v) for v in place.split(","))
                wait_for_log(text)
                seen = [None]

                def shows_colour():
                    seen[0] = screen_pixel(display, x, y)
                    return matches(seen[0], colour) or ended_early()
                deadline.wait_for("the pixel %d,%d to be %s" % (x, y, name), shows_colour, 0.2,
                                  lambda: pixel_text(seen[0]))
                print("the pixel %d,%d is %s: %s" % (x, y, name, pixel_text(seen[0])), flush=True)
            elif kind == "press":
                key, text = item.split("@", 1)
                wait_for_log(text)
                press_key(display, window, key)
                print("pressed", key, flush=True)
            elif kind == "expect_picture":
                clip, text = item.split("@", 1)
                steady = pictures[clip]
                wait_for_log(text)
                shown = [None, 0.0]

                def shows_picture():
                    shown[0] = read_screen(display)
                    shown[1] = picture_share(shown[0], steady)
                    return shown[1] >= PICTURE_SHARE or ended_early()
                deadline.wait_for("the screen to show the picture of " + clip, shows_picture, 0.2,
                                  lambda: "%.0f%% of it" % (100 * shown[1]))
                print("the screen shows the picture of %s (%.0f%% of %d steady points)"
                      % (clip, 100 * shown[1], len(steady)), flush=True)
            elif kind == "expect_moving":
                wait_for_log(item)
                first = read_screen(display)
                deadline.wait_for("the screen to change", lambda: ended_early() or read_screen(display) != first, 0.1)
                print("the screen changes", flush=True)
            elif kind == "expect_still":
                seconds, text = item.split("@", 1)
                wait_for_log(text)
                last = [read_screen(display), time.monotonic()]

                def comes_to_rest():  # unchanged for a second: a frame or a repaint under way has landed
                    now = read_screen(display)
                    if now is None or now != last[0]:
                        last[:] = [now, time.monotonic()]
                    return time.monotonic() - last[1] >= 1.0 or ended_early()
                deadline.wait_for("the screen to come to rest", comes_to_rest, 0.1)
                until = time.monotonic() + float(seconds)
                while time.monotonic() < until:  # watched for the whole span: nothing may change in it
                    if deadline.left() <= 0:
                        raise Failure("timed out watching the screen stay still")
                    ended_early()
                    if read_screen(display) != last[0]:
                        raise Failure("the screen changed within %s s after %r" % (seconds, text))
                    time.sleep(0.1)
                print("the screen stayed still for %s s" % seconds, flush=True)

        # A page may end the program itself: what it left behind counts even after the end.
        for text in args.expect_log:
            deadline.wait_for("the log line " + repr(text), lambda: (text in log_text() or ended_early()), 0.2)
            print("log holds", repr(text), flush=True)

        settings_path = work / "dorv.ini"
        for item in args.expect_setting:
            key, value = item.split("=", 1)
            deadline.wait_for("the setting " + item,
                              lambda: read_settings(settings_path).get(key) == value or ended_early(), 0.2)
            print("settings hold", item, flush=True)

        if args.second_instance:
            before = len(log_text())
            second = subprocess.run(command, env=env, capture_output=True, timeout=max(5, deadline.left()))
            if second.returncode != 1:
                raise Failure("a second instance ended with %d, not 1" % second.returncode)
            if len(log_text()) != before:
                raise Failure("a second instance wrote to the log")
            print("a second instance ended with 1 and logged nothing", flush=True)

        if args.screenshot:
            subprocess.run(["import", "-window", "root", args.screenshot], env=env, check=True,
                           timeout=max(5, deadline.left()))
            print("screenshot:", args.screenshot, flush=True)

        if args.close and program.poll() is None:
            close_window(display, window)
            print("asked the window to close", flush=True)

        try:
            code = program.wait(max(1, deadline.left()))
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")
        if code != 0:
            raise Failure("the program ended with %d" % code)
        text = log_text()
        if "[Application] Terminated." not in text:
            raise Failure("the application did not log its end")
        if "Fatal error:" in text:
            raise Failure("a fatal error was logged")
        output = (work / "program.out").read_text(errors="replace")
        for forbidden in args.forbid_log:
            if forbidden in text or forbidden in output:
                raise Failure("the log or the program's output holds " + repr(forbidden))
        print("the program ended with 0", flush=True)
        ok = True
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as error:
        print("FAILED:", error, flush=True)
    finally:
        stop(program)
        stop(wm)
        stop(xvfb)
        if not ok:
            for name in ("logs/" + LOG_NAME, "program.out"):
                path = work / name
                if path.exists():
                    print("---- " + name, flush=True)
                    print(path.read_text(errors="replace")[-20000:], flush=True)
        if args.keep or not ok:
            print("work folder:", work)
        if not args.keep and ok:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
