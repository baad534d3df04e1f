#!/usr/bin/env python3
"""Benchmark: the builder window under a 50 MB flood of build output, under Wine and Xvfb.

Prints the longest time the window went without answering WM_NULL pings (goal under 250 ms),
the time from the build script's last line to the outcome line, and the lines per second
shown. Asserts nothing.

    bench/builder_flood.py [--build-dir build/windows]

Uses the windows preset's build tree (the builder, tests/builder_gui's driver and stand-in)
and a Wine prefix of its own in <build-dir>/bench_packages."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "builder_gui"))

import run_gui_tests  # noqa: E402  (after the path above)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    args = argparse.Namespace(
        builder=os.path.join(build, "builder_window", "Dunmarrow Builder.exe"),
        driver=os.path.join(build, "tests", "builder_gui", "gui_driver.exe"),
        standin=os.path.join(build, "tests", "builder_gui", "standin_python.exe"),
        wine_run=os.path.join(ROOT, "scripts", "wine-run"),
        work_dir=os.path.join(build, "bench_packages"))
    for path in (args.builder, args.driver, args.standin):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the windows preset first")
    os.makedirs(args.work_dir, exist_ok=True)
    with run_gui_tests.Xvfb() as xvfb, run_gui_tests.WinePrefix(args.work_dir, xvfb.display) as wine:
        for run in range(options.runs):
            print(f"run {run + 1} of {options.runs}")
            run_gui_tests.run_scenario(args, "flood-bench", True, 600, wine)
    return 0


if __name__ == "__main__":
    sys.exit(main())
