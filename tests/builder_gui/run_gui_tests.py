#!/usr/bin/env python3
"""Runs the builder window's GUI scenarios: each starts the real `Dunmarrow Builder.exe` from
a package folder of its own, beside the stand-in interpreter, and drives it under Wine on a
private Xvfb display. Prints each scenario's checks and then "N passed, M failed".

Wine runs in a prefix of its own under the work folder, started on that display: a prefix
whose desktop process was started without a display (as CTest's shared one is) shows no
window at all."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# name, whether the package has the interpreter, time limit in seconds
SCENARIOS = [
    ("start-window", True, 120),
    ("version-block", True, 60),
    ("input-checks", True, 120),
    ("no-interpreter", False, 90),
    ("browse-dialogs", True, 90),
    ("command-line", True, 120),
    ("build-success", True, 120),
    ("build-outcomes", True, 150),
    ("close-during-build", True, 120),
    ("close-after-end", True, 120),
    ("outliving-child", True, 120),
    ("log-limit", True, 180),
    ("flood", True, 420),
]


class Xvfb:
    """An Xvfb server on the first free display from `first` on; killed by its PID on exit."""

    def __init__(self, first=70):
        self.first = first
        self.process = None
        self.display = None

    def __enter__(self):
        for number in range(self.first, self.first + 100):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            process = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and process.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.process, self.display = process, f":{number}"
                    return self
                time.sleep(0.05)
            self._stop(process)  # lost a race for this display, or it never came up
        raise RuntimeError("no free X display for Xvfb")

    def __exit__(self, *exc):
        self._stop(self.process)

    @staticmethod
    def _stop(process):
        if process is not None and process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()


class WinePrefix:
    """<work-dir>/wineprefix with its server kept alive for the run and stopped after it."""

    def __init__(self, work_dir, display):
        self.env = dict(os.environ, WINEPREFIX=os.path.join(work_dir, "wineprefix"),
                        DISPLAY=display, WINEDEBUG="-all")
        self.script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                   "..", "..", "scripts", "wine-prefix")

    def __enter__(self):
        subprocess.run([self.script, "start"], env=self.env, check=True, timeout=300,
                       stdin=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run([self.script, "stop"], env=self.env, timeout=120, stdin=subprocess.DEVNULL)


def windows_path(path):
    # Wine's drive Z: is the Linux root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_package(root, scenario, builder, standin, interpreter):
    """<root>/<scenario>/Game Package (test)/ with the builder and builder/python/python.exe."""
    package = os.path.join(root, scenario, "Game Package (test)")
    shutil.rmtree(os.path.join(root, scenario), ignore_errors=True)
    os.makedirs(os.path.join(package, "builder", "python"))
    shutil.copy(builder, os.path.join(package, "Dunmarrow Builder.exe"))
    if interpreter:
        shutil.copy(standin, os.path.join(package, "builder", "python", "python.exe"))
    open(os.path.join(package, "builder", "project.zip"), "wb").close()
    return package


def start_driver(args, scenario, package, wine, **popen):
    env = wine.env
    # A session of its own, so that a run past its time can be ended with everything it started.
    return subprocess.Popen([args.wine_run, args.driver, scenario, windows_path(package)],
                            env=env, stdin=subprocess.DEVNULL, start_new_session=True, **popen)


def stop_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def run_scenario(args, scenario, interpreter, limit, wine):
    package = make_package(args.work_dir, scenario, args.builder, args.standin, interpreter)
    process = start_driver(args, scenario, package, wine,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        output, _ = process.communicate(timeout=limit)
        status = process.returncode
    except subprocess.TimeoutExpired:
        stop_group(process)
        output, status = b"", None
    text = output.decode("utf-8", "replace").replace("\r\n", "\n")
    print(f"--- {scenario}")
    print(text, end="" if text.endswith("\n") or not text else "\n")
    if status is None:
        print(f"FAIL {scenario}: no result within {limit} s")
    elif status != 0 and "FAILED" not in text:
        print(f"FAIL {scenario}: driver exit status {status}")
    sys.stdout.flush()
    return status == 0


def take_screenshot(args, wine, path):
    package = make_package(args.work_dir, "screenshot", args.builder, args.standin, True)
    process = start_driver(args, "hold-for-screenshot", package, wine)
    display = wine.env["DISPLAY"]
    ready = os.path.join(package, "screenshot-ready.txt")
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("the builder window did not come up for the screenshot")
            time.sleep(0.1)
        time.sleep(0.5)
        x, y, width, height = open(ready).read().split()
        subprocess.run(["import", "-display", display, "-window", "root",
                        "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)
        open(os.path.join(package, "screenshot-taken"), "w").close()
        process.wait(60)
    finally:
        if process.poll() is None:
            stop_group(process)
    print(f"screenshot: {path} ({width}x{height})")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--builder", required=True, help="Dunmarrow Builder.exe")
    parser.add_argument("--driver", required=True, help="gui_driver.exe")
    parser.add_argument("--standin", required=True, help="standin_python.exe")
    parser.add_argument("--wine-run", required=True, help="scripts/wine-run")
    parser.add_argument("--work-dir", help="where the package folders go (default: a temporary folder)")
    parser.add_argument("--only", action="append", help="run only this scenario (repeatable)")
    parser.add_argument("--screenshot", help="instead of the tests, save a PNG of the window at start")
    parser.add_argument("--first-display", type=int, default=70)
    args = parser.parse_args()

    temporary = None
    if args.work_dir is None:
        temporary = tempfile.TemporaryDirectory(prefix="builder-gui-")
        args.work_dir = temporary.name
    os.makedirs(args.work_dir, exist_ok=True)

    chosen = [s for s in SCENARIOS if not args.only or s[0] in args.only]
    unknown = set(args.only or []) - {s[0] for s in SCENARIOS}
    if unknown:
        parser.error("unknown scenario: " + ", ".join(sorted(unknown)))

    passed = failed = 0
    try:
        with Xvfb(args.first_display) as xvfb, WinePrefix(args.work_dir, xvfb.display) as wine:
            if args.screenshot:
                take_screenshot(args, wine, os.path.abspath(args.screenshot))
                return 0
            for name, interpreter, limit in chosen:
                if run_scenario(args, name, interpreter, limit, wine):
                    passed += 1
                else:
                    failed += 1
    finally:
        if temporary is not None:
            temporary.cleanup()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
