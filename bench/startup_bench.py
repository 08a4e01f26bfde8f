#!/usr/bin/env python3
"""Start-up time of the program to the page's first console line, beside a baseline.

The baseline is bench/startup_baseline: one QML window with one WebEngineView on the same page.
Both run in turns on one private virtual display with a window manager; each program run is a
first start with fresh folders. The time is from the moment the process is started to the
wall-clock time at which the console line was reported (the log line's time stamp for the
program, the printed time for the baseline). Prints the medians and their ratio.

    bench/startup_bench.py [--build build] [--rounds 5]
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
        return int(m.group(1)) / 1000.0 - started
    finally:
        process.kill()
        process.wait()


def run_program(binary, env):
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
                return stamp.timestamp() - started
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
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    program = build / "app" / "DorvTaldo"
    baseline = build / "bench" / "startup_baseline"

    work = pathlib.Path(tempfile.mkdtemp(prefix="dorv-bench-display-"))
    xvfb, display = run_e2e.start_display(work)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(work))
    if os.geteuid() == 0:
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = ("--no-sandbox " + env.get("QTWEBENGINE_CHROMIUM_FLAGS", "")).strip()
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        times = {"program": [], "baseline": []}
        # One warm-up run each, so that both find the libraries in the page cache.
        run_baseline(baseline, env)
        run_program(program, env)
        for _ in range(args.rounds):
            times["baseline"].append(run_baseline(baseline, env))
            times["program"].append(run_program(program, env))
        for name, values in times.items():
            print("%-8s median %7.1f ms   runs: %s" % (name, statistics.median(values) * 1000,
                                                        " ".join("%.0f" % (v * 1000) for v in values)))
        ratio = statistics.median(times["program"]) / statistics.median(times["baseline"])
        print("ratio program / baseline: %.2f" % ratio)
    finally:
        run_e2e.stop(wm)
        run_e2e.stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
