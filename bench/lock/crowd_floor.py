#!/usr/bin/env python3
"""N threads against their serialised floor, side by side with an earlier
build of the library: runs vellum_crowd_bench in turn (threads, floor; this
build, the earlier one) and prints medians with min-max.

  bench/lock/crowd_floor.py --bench build/linux/bench/lock/vellum_crowd_bench \
      [--before-lib DIR] [--lanes 4,8,15] [--reps 3] [--steps K] [--churn C] [--wine WINE_RUN]

--before-lib is the folder of the earlier libVellumNew.so (or VellumNew.dll
under --wine, copied beside the program for its runs). Hold the bench lock
around it: flock /tmp/vellum-bench.lock bench/lock/crowd_floor.py ...
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

LINE = re.compile(r"crowd mode=(\w+) lanes=(\d+) ns_per_op=([\d.]+) cpu_per_wall=([\d.]+)")


def run_once(command, env):
    out = subprocess.run(command, capture_output=True, text=True, env=env, check=True).stdout
    match = LINE.search(out)
    if not match:
        sys.exit("no result line in: " + out)
    return float(match.group(3)), float(match.group(4))


def spread(values, digits=2):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--before-lib")
    parser.add_argument("--lanes", default="4,8,15")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--steps", type=int, default=200000)
    parser.add_argument("--churn", type=int, default=0)
    parser.add_argument("--wine", help="wine-run.sh of the Windows build")
    args = parser.parse_args()

    builds = {"today": None}
    scratch = None
    if args.before_lib:
        builds["before"] = args.before_lib
    if args.wine and args.before_lib:
        # The DLL is found beside the program: a copy of the program beside the earlier DLL.
        scratch = tempfile.mkdtemp(prefix="crowd-before-")
        shutil.copy(args.bench, scratch)
        shutil.copy(os.path.join(args.before_lib, "VellumNew.dll"), scratch)
        builds["before"] = os.path.join(scratch, os.path.basename(args.bench))

    def command(build, mode, lanes):
        program = args.bench
        env = dict(os.environ)
        if build == "before" and args.wine:
            program = builds["before"]
        elif build == "before":
            env["LD_LIBRARY_PATH"] = builds["before"]
        line = [program, "--mode", mode, "--lanes", str(lanes), "--steps", str(args.steps)]
        if args.churn and mode == "threads":
            line += ["--churn", str(args.churn)]
        return ([args.wine] + line if args.wine else line), env

    print("| lanes | build | threads ns/op | floor ns/op | threads / floor throughput | CPU / wall |")
    print("| ---: | --- | ---: | ---: | ---: | ---: |")
    for lanes in [int(x) for x in args.lanes.split(",")]:
        results = {build: {"threads": [], "floor": [], "ratio": [], "cpu": []} for build in builds}
        for _ in range(args.reps):
            for build in builds:
                t, cpu = run_once(*command(build, "threads", lanes))
                f, _ = run_once(*command(build, "floor", lanes))
                r = results[build]
                r["threads"].append(t)
                r["floor"].append(f)
                r["ratio"].append(f / t)
                r["cpu"].append(cpu)
        for build, r in results.items():
            print(f"| {lanes} | {build} | {spread(r['threads'], 1)} | {spread(r['floor'], 1)} | "
                  f"{spread(r['ratio'])} | {spread(r['cpu'])} |")
    if scratch:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
