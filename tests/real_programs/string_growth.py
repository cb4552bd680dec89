#!/usr/bin/env python3
"""Times Python's string growth loop under each preloaded allocator.

    tests/real_programs/string_growth.py --preload LIB [--preload NAME=LIB ...]
        [--reps N] [--cache DIR] [--pymalloc]

python3.11 (i386, as fetch.sh unpacks it) runs `s = ''` then `s += 'x' * 1000`
20,000 times inside a function, which CPython grows in place with realloc.
Every allocator runs once per repetition, in a rotating order, each in a
process of its own; the loop times itself. Prints the median, minimum and
maximum seconds of each, and each median over the run without a preloaded
library. A bare --preload LIB is named "vellum"; the C library's malloc
("libc") always takes part.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

LOOP = """
import time
def grow():
    s = ''
    for _ in range(20000):
        s += 'x' * 1000
    return len(s)
start = time.perf_counter()
n = grow()
print(n, time.perf_counter() - start)
"""
EXPECTED_LENGTH = 20_000_000


def run_once(root, library, pymalloc):
    libs = f"{root}/usr/lib/i386-linux-gnu:{root}/lib/i386-linux-gnu"
    env = dict(os.environ, LD_LIBRARY_PATH=libs, LD_PRELOAD=library, PYTHONHOME=f"{root}/usr",
               PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONMALLOC", None)
    if not pymalloc:
        env["PYTHONMALLOC"] = "malloc"
    done = subprocess.run([f"{root}/usr/bin/python3.11", "-s", "-c", LOOP], env=env, capture_output=True,
                          text=True, check=True)
    length, seconds = done.stdout.split()
    if int(length) != EXPECTED_LENGTH:
        sys.exit(f"string_growth.py: the loop built {length} characters")
    return float(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preload", action="append", required=True, help="LIB or NAME=LIB")
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--cache", default=os.environ.get(
        "VELLUM_REAL_PROGRAMS_CACHE", os.path.expanduser("~/.cache/vellumnew/real-programs")))
    parser.add_argument("--pymalloc", action="store_true",
                        help="keep Python's own small-object allocator (PYTHONMALLOC unset)")
    options = parser.parse_args()
    allocators = [("libc", "")]
    for item in options.preload:
        name, _, library = item.rpartition("=")
        allocators.append((name or "vellum", os.path.abspath(library)))

    subprocess.run([os.path.join(HERE, "fetch.sh"), options.cache], check=True)
    root = os.path.join(options.cache, "root")
    times = {name: [] for name, _ in allocators}
    for rep in range(options.reps):
        turn = rep % len(allocators)
        for name, library in allocators[turn:] + allocators[:turn]:
            times[name].append(run_once(root, library, options.pymalloc))
    base = statistics.median(times["libc"])
    print("| allocator | median s | min | max | median ÷ libc |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for name, _ in allocators:
        t = times[name]
        print(f"| {name} | {statistics.median(t):.4f} | {min(t):.4f} | {max(t):.4f} | "
              f"{statistics.median(t) / base:.2f} |")


if __name__ == "__main__":
    main()
