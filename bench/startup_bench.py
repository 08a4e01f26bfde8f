#!/usr/bin/env python3
"""Start-up time of the program to the page's first console line, beside two baselines.

The baselines: bench/startup_baseline, one full-screen QML window with one WebEngineView on the
same page, as the program shows it; and bench/startup_baseline_mpv, the same view that also
creates and initialises a libmpv core before its window, the least a program with a web page and
a ready player can be.
All three run in turns on one private virtual display with a window manager; each program run is
a first start with fresh folders. The time is from the moment the process is started to the
wall-clock time at which the console line was reported (the log line's time stamp for the
program, the printed time for a baseline). Prints the medians and the program's ratio to each
baseline.

Each run also measures the idle memory with the page loaded: a moment after the console line,
the proportional set size of the process and of every process it started (WebEngine's too),
added up. Prints the medians of the totals and the program's ratio to each baseline.

The program is the one scripts/run starts: the static build in build-run/ (its libraries linked
in, none of the shared ones the test trees build). The baselines come from the plain tree, build/,
which has the benches; each is built there when it is missing. The path of the program measured
is printed first.

With --trace, one program run instead: each log line up to the console line, with its time since
the process was started, to see where the start-up goes.

    bench/startup_bench.py [--program build-run/app/DorvTaldo] [--build build] [--rounds 9] [--trace]
"""

import argparse
import datetime
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import run_e2e  # noqa: E402

PAGE = ROOT / "tests" / "e2e" / "pages" / "console.html"
MARKER = "e2e: page loaded"
LIMIT = 120
# How long a run stays up after its console line before its memory is measured.
SETTLE = 2.0


def process_tree(pid):
    """The process and all its descendants, read from /proc."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def total_pss(pid):
    """The summed proportional set size of the process tree, in bytes."""
    total = 0
    for member in process_tree(pid):
        try:
            for line in pathlib.Path("/proc/%d/smaps_rollup" % member).read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1]) * 1024
                    break
        except OSError:
            pass
    return total


def wait_line(process, pattern):
    """Reads the process's output until a line matches; returns the match (or None at the end)."""
    found = {}

    def reader():
        for line in process.stdout:
            m = pattern.search(line)
            if m:
                found["match"] = m
                return

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    thread.join(LIMIT)
    return found.get("match")


def run_baseline(binary, env):
    started = time.time()
    process = subprocess.Popen([str(binary), PAGE.as_uri()], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    try:
        m = wait_line(process, re.compile(re.escape("console: " + MARKER) + r" @(\d+)"))
        if not m:
            raise RuntimeError("the baseline printed no console line")
        elapsed = int(m.group(1)) / 1000.0 - started
        time.sleep(SETTLE)
        return elapsed, total_pss(process.pid)
    finally:
        process.kill()
        process.wait()


# The program's start-up steps on the GUI thread, in their order, each with the first log line that
# belongs to it. A step lasts from its first line to the first line of the next step that is found;
# the time before the first line is the process's own start (loading, the log's start).
STEPS = [
    ("log start", r"Starting Dorv Taldo version"),
    ("renderer choice, application object (Qt, window system, GL share context)", r"\[OpenGL\] Selected "),
    ("OpenGL probe (no stored surface format), libmpv's load joined", r"\[OpenGL\] Testing surface format"),
    ("settings store, display policy", r"\[Settings\] |\[DisplayManager\] "),
    ("media server start, port probe", r"\[TikoServer\] Starting tiko server"),
    ("codec manager (manifest and installed lists)", r"\[CodecManager\] "),
    ("player engine (libmpv create and initialise)", r"\[MPVEngine\] |\[Player\] "),
    ("input maps, input sources", r"\[InputManager\] Initializing"),
    ("decryption host, updater", r"\[Widevine\] |\[UpdateManager\] "),
    ("QML engine", r"\[Controllers\] Loading QML engine"),
    ("main view: QML, web view, bridge", r"\[Controllers\] Loading qrc:"),
    ("web client address, windows, appearance", r"\[WebController\] Launching"),
    ("event loop: the web engine loads the page", r"\[WindowsMediaKeysInput\] |\[WindowsMediaKeys\] |Accepting navigation"),
]


def print_trace(text, started):
    """The log's lines up to the console line, each with its time since the process start, then
    the GUI thread's time by start-up step."""
    line_pattern = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(.{5})\] \[(\d+)\] (.*)$")
    main_thread = None
    main_lines = []
    for line in text.splitlines():
        m = line_pattern.match(line)
        if not m:
            continue
        stamp = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
        main_thread = main_thread or m.group(3)
        where = "main" if m.group(3) == main_thread else m.group(3)
        print("%7.0f ms  %-6s %s" % ((stamp - started) * 1000, where, m.group(4)[:110]))
        if where == "main":
            main_lines.append((stamp - started, m.group(4)))
        if "[Web] " + MARKER in line:
            break
    if not main_lines:
        return
    # Where each step begins: its first main-thread line after the previous step's beginning.
    begins, index = [("process start, loading", 0.0)], 0
    for name, pattern in STEPS:
        for at in range(index, len(main_lines)):
            if re.search(pattern, main_lines[at][1]):
                begins.append((name, main_lines[at][0]))
                index = at
                break
    end = main_lines[-1][0]
    print("\nGUI thread by step (ms, to the console line at %.0f ms):" % (end * 1000))
    for (name, begin), following in zip(begins, begins[1:] + [(None, end)]):
        print("%7.0f  %s" % ((following[1] - begin) * 1000, name))


def run_program(binary, env, trace=False):
    work = pathlib.Path(tempfile.mkdtemp(prefix="dorv-bench-"))
    env = dict(env)
    env.update({"DORV_USERDATA_DIR": str(work / "userdata"), "DORV_LOG_DIR": str(work / "logs"),
                "DORV_CACHE_DIR": str(work / "cache"), "DORV_STORAGE_INI_DIR": str(work)})
    log = work / "logs" / run_e2e.LOG_NAME
    pattern = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) .*" + re.escape("[Web] " + MARKER), re.M)
    started = time.time()
    process = subprocess.Popen([str(binary), "--url", PAGE.as_uri(), "--disable-splash"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            m = pattern.search(log.read_text(errors="replace")) if log.exists() else None
            if m:
                stamp = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
                if trace:
                    print_trace(log.read_text(errors="replace"), started)
                time.sleep(SETTLE)
                return stamp.timestamp() - started, total_pss(process.pid)
            if process.poll() is not None:
                raise RuntimeError("the program ended with %d" % process.returncode)
            time.sleep(0.005)
        raise RuntimeError("the program logged no console line")
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(ROOT / "build-run" / "app" / "DorvTaldo"),
                        help="the program to measure (default: the one scripts/run starts)")
    parser.add_argument("--build", default=str(ROOT / "build"), help="the tree that has the baselines")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--trace", action="store_true", help="trace one program run instead of comparing")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    program = pathlib.Path(args.program).resolve()
    if not program.is_file():
        sys.exit("no program at %s: build it as scripts/run does" % program)
    print("program: %s" % program, flush=True)
    baselines = {"bare": build / "bench" / "startup_baseline", "libmpv": build / "bench" / "startup_baseline_mpv"}
    if not args.trace:
        missing = [binary.name for binary in baselines.values() if not binary.is_file()]
        if missing and subprocess.call(["cmake", "--build", str(build), "--target"] + missing) != 0:
            sys.exit("the baselines could not be built in %s" % build)

    work = pathlib.Path(tempfile.mkdtemp(prefix="dorv-bench-display-"))
    xvfb, display = run_e2e.start_display(work)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(work))
    if os.geteuid() == 0:
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = ("--no-sandbox " + env.get("QTWEBENGINE_CHROMIUM_FLAGS", "")).strip()
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if args.trace:
            run_program(program, env)  # warm-up, as below
            run_program(program, env, trace=True)
            return
        runs = [(name, lambda binary=binary: run_baseline(binary, env)) for name, binary in baselines.items()]
        runs.append(("program", lambda: run_program(program, env)))
        times = {name: [] for name, _ in runs}
        memory = {name: [] for name, _ in runs}
        # One warm-up run each, so that all find the libraries in the page cache.
        for _, run in runs:
            run()
        for _ in range(args.rounds):
            for name, run in runs:
                elapsed, pss = run()
                times[name].append(elapsed)
                memory[name].append(pss)
        for name, values in times.items():
            print("%-8s median %7.1f ms   runs: %s" % (name, statistics.median(values) * 1000,
                                                        " ".join("%.0f" % (v * 1000) for v in values)))
        for name, values in memory.items():
            print("%-8s memory median %7.1f MiB   runs: %s" % (name, statistics.median(values) / 2**20,
                                                                 " ".join("%.0f" % (v / 2**20) for v in values)))
        for name in baselines:
            print("program / %-7s time %.2f   memory %.2f" % (
                name, statistics.median(times["program"]) / statistics.median(times[name]),
                statistics.median(memory["program"]) / statistics.median(memory[name])))
    finally:
        run_e2e.stop(wm)
        run_e2e.stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
