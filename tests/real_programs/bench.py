#!/usr/bin/env python3
"""Times the real programs with each allocator preloaded and writes the report.

    tests/real_programs/bench.py [--reps N] [--scale S] [--programs a,b,...]
        [--allocators a,b,...] [--build-dir DIR] [--no-build] [--cache DIR]
        [--out FILE] [--readme] [--readme-only]

Every program runs its workload (the same ones the tests run, at a larger
scale) once per allocator per repetition, each run a process of its own. For
every repetition and program the allocators take turns, and the turn order
rotates from one repetition to the next, so that a noisy machine disturbs
them all alike. A first round of one run each warms the caches and is not
counted. Every run's output must equal the run with the C library's malloc.

Reports the median wall time and the median peak resident memory (the
process's high-water mark), the ratio of VellumNew's to each peer's, and the
spread. Writes bench/results/real_programs.md; --readme puts its tables into
the "### Real programs" subsection of README.md's "## Benchmarks" section and
touches nothing else there. --readme-only does that from the report already
in bench/results, without running anything.
"""

import argparse
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PEER_DIR = "/usr/lib/i386-linux-gnu"
PRELOAD_TARGET = "vellum_malloc_preload"
PRELOAD_FILE = "products/preload/libVellumNew-malloc.so"

# Name, label, library (None: the preload library built here; "": none).
ALLOCATORS = [
    ("vellum", "VellumNew", None),
    ("libc", "glibc malloc", ""),
    ("jemalloc", "jemalloc", os.path.join(PEER_DIR, "libjemalloc.so.2")),
    ("mimalloc", "mimalloc", os.path.join(PEER_DIR, "libmimalloc.so.2")),
    ("tcmalloc", "tcmalloc", os.path.join(PEER_DIR, "libtcmalloc_minimal.so.4")),
]
PROGRAMS = {
    "sqlite": "sqlite3 3.40: 100,000 x scale rows in two tables, three indexes, joins, sorts, updates, VACUUM",
    "lua": "lua5.4 5.4.4: binary trees, string building and matching, closures, growing tables",
    "python": "python3.11 3.11.2 (PYTHONMALLOC=malloc): json, re, collections, fractions, decimal, "
              "csv, struct, zlib, xml, dataclasses, a thread pool",
}
README_SECTION = "## Benchmarks"
README_SUBSECTION = "### Real programs"


def fail(message):
    sys.exit(f"bench.py: {message}")


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(REPO, "cmake", "linux-i386.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build_dir, PRELOAD_TARGET], check=True, stdout=subprocess.DEVNULL)


def run_once(root, work, program, scale, library, out_path):
    """One run of program: (wall seconds, peak resident KiB, exit status)."""
    env = dict(os.environ, VELLUM_RUN_PRELOAD=library)
    env.pop("VELLUM_TRACE", None)
    env.pop("VELLUM_CHECK_AT_EXIT", None)
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen([os.path.join(HERE, "run_program.sh"), root, work, program, str(scale)],
                                 stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss, child.returncode


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def measure(options, allocators, root, work):
    results = {(p, a[0]): {"wall": [], "rss": []} for p in options.programs for a in allocators}
    reference = {}
    for program in options.programs:
        for name, _, library in allocators:
            out = os.path.join(work, f"{program}.{name}.out")
            _, _, status = run_once(root, work, program, options.scale, library, out)
            if status != 0:
                fail(f"{program} with {name} exited with {status}")
            if name == "libc":
                reference[program] = out
        for name, _, _ in allocators:
            if not same_file(reference[program], os.path.join(work, f"{program}.{name}.out")):
                fail(f"{program} prints something else with {name} than with the C library's malloc")
        print(f"warm-up {program}: every allocator gives the same output", flush=True)
    for rep in range(options.reps):
        turn = allocators[rep % len(allocators):] + allocators[:rep % len(allocators)]
        for program in options.programs:
            for name, _, library in turn:
                out = os.path.join(work, f"{program}.{name}.rep.out")
                wall, rss, status = run_once(root, work, program, options.scale, library, out)
                if status != 0 or not same_file(reference[program], out):
                    fail(f"{program} with {name} failed or printed something else in repetition {rep + 1}")
                results[(program, name)]["wall"].append(wall)
                results[(program, name)]["rss"].append(rss)
        print(f"repetition {rep + 1}/{options.reps} done", flush=True)
    return results


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def tables(options, allocators, results):
    labels = [label for _, label, _ in allocators]
    header = "| program | " + " | ".join(labels) + " |"
    rule = "|---|" + "---:|" * len(labels)

    def median(p, a, key):
        return statistics.median(results[(p, a)][key])

    def table(key, fmt):
        rows = [header, rule]
        for p in options.programs:
            rows.append(f"| {p} | " + " | ".join(fmt(median(p, a, key)) for a, _, _ in allocators) + " |")
        return "\n".join(rows)

    def ratio_table(key):
        peers = [(a, label) for a, label, _ in allocators if a != "vellum"]
        rows = ["| program | " + " | ".join(f"vs {label}" for _, label in peers) + " |",
                "|---|" + "---:|" * len(peers)]
        for p in options.programs:
            mine = median(p, "vellum", key)
            rows.append(f"| {p} | " + " | ".join(f"{mine / median(p, a, key):.2f}" for a, _ in peers) + " |")
        return "\n".join(rows)

    def spread_table():
        rows = [header, rule]
        for p in options.programs:
            cells = []
            for a, _, _ in allocators:
                w = results[(p, a)]["wall"]
                cells.append(f"{min(w):.3f}–{max(w):.3f}")
            rows.append(f"| {p} | " + " | ".join(cells) + " |")
        return "\n".join(rows)

    return {
        "wall": table("wall", lambda s: f"{s:.3f}"),
        "wall_ratio": ratio_table("wall"),
        "rss": table("rss", lambda kib: f"{kib / 1024:.1f}"),
        "rss_ratio": ratio_table("rss"),
        "spread": spread_table(),
    }


def report(options, allocators, results, missing):
    t = tables(options, allocators, results)
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    machine = f"Run {when} on {cpu_model()}, {os.cpu_count()} cores, Linux {platform.release()}; " \
              f"scale {options.scale}, {options.reps} repetitions, medians."
    lines = [
        "# Benchmarks: real programs",
        "",
        machine,
        "",
        "Debian's i386 builds of real programs, each run on its workload with one allocator preloaded "
        "(`LD_PRELOAD`; glibc malloc: none). Every run's output equals the run with glibc's malloc. "
        "Made by `tests/real_programs/bench.py`.",
        "",
    ]
    lines += [f"- {p}: {PROGRAMS[p]}" for p in options.programs]
    if missing:
        lines += ["", "Not installed, so not measured: " + ", ".join(missing) + "."]
    lines += [
        "",
        "## Median wall time, seconds",
        "",
        t["wall"],
        "",
        "## VellumNew's wall time over each peer's (below 1: VellumNew is faster)",
        "",
        t["wall_ratio"],
        "",
        "## Median peak resident memory, MiB",
        "",
        t["rss"],
        "",
        "## VellumNew's peak resident memory over each peer's (below 1: VellumNew uses less)",
        "",
        t["rss_ratio"],
        "",
        "## Wall time, fastest and slowest run, seconds",
        "",
        t["spread"],
        "",
    ]
    return "\n".join(lines), machine, t


def update_readme(machine, t):
    path = os.path.join(REPO, "README.md")
    with open(path) as f:
        text = f.read()
    body = "\n".join([
        README_SUBSECTION,
        "",
        "Real programs (Debian i386 sqlite3, lua5.4, python3.11) with each allocator preloaded; "
        "`tests/real_programs/bench.py` makes these and `bench/results/real_programs.md` has the details. "
        + machine,
        "",
        "Median wall time, seconds:",
        "",
        t["wall"],
        "",
        "VellumNew's time over each peer's:",
        "",
        t["wall_ratio"],
        "",
        "Median peak resident MiB:",
        "",
        t["rss"],
        "",
    ])
    section = re.compile(r"^## Benchmarks\n.*?(?=^## |\Z)", re.M | re.S)
    found = section.search(text)
    if found is None:
        text = text.rstrip("\n") + "\n\n" + README_SECTION + "\n\n" + body
    else:
        old = found.group(0)
        sub = re.compile(r"^### Real programs\n.*?(?=^##+ |\Z)", re.M | re.S)
        if sub.search(old):
            new = sub.sub(lambda _: body + "\n", old, count=1)
        else:
            new = old.rstrip("\n") + "\n\n" + body + "\n"
        text = text[:found.start()] + new + text[found.end():]
    with open(path, "w") as f:
        f.write(text.rstrip("\n") + "\n")


def tables_from_report(path):
    """The machine line and the tables of a report that report() wrote."""
    with open(path) as f:
        body = f.read()

    def section(title):
        return body.split(f"## {title}\n\n", 1)[1].split("\n\n", 1)[0]

    machine = re.search(r"^Run .*$", body, re.M).group(0)
    return machine, {
        "wall": section("Median wall time, seconds"),
        "wall_ratio": section("VellumNew's wall time over each peer's (below 1: VellumNew is faster)"),
        "rss": section("Median peak resident memory, MiB"),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=5, help="counted repetitions (default 5)")
    parser.add_argument("--scale", type=int, default=2, help="workload scale (default 2; the tests use 1)")
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="programs to run")
    parser.add_argument("--allocators", default=",".join(a[0] for a in ALLOCATORS), help="allocators to run")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build", "bench-real-programs"))
    parser.add_argument("--no-build", action="store_true", help="use the preload library already built")
    parser.add_argument("--cache", default=os.environ.get(
        "VELLUM_REAL_PROGRAMS_CACHE", os.path.expanduser("~/.cache/vellumnew/real-programs")))
    parser.add_argument("--out", default=os.path.join(REPO, "bench", "results", "real_programs.md"))
    parser.add_argument("--readme", action="store_true", help="update README.md's Real programs subsection")
    parser.add_argument("--readme-only", action="store_true",
                        help="update README.md from the report in --out and run nothing")
    options = parser.parse_args()
    if options.readme_only:
        update_readme(*tables_from_report(options.out))
        return
    options.programs = [p for p in options.programs.split(",") if p]
    for p in options.programs:
        if p not in PROGRAMS:
            fail(f"unknown program {p}")
    wanted = set(options.allocators.split(","))
    if "vellum" not in wanted or "libc" not in wanted:
        fail("the allocators must include vellum and libc")

    if not options.no_build:
        build(options.build_dir)
    preload = os.path.join(options.build_dir, PRELOAD_FILE)
    if not os.path.exists(preload):
        fail(f"{preload} is missing: build {PRELOAD_TARGET} first")
    allocators, missing = [], []
    for name, label, library in ALLOCATORS:
        if name not in wanted:
            continue
        library = preload if library is None else library
        if library and not os.path.exists(library):
            missing.append(label)
            continue
        allocators.append((name, label, library))

    subprocess.run([os.path.join(HERE, "fetch.sh"), options.cache], check=True)
    root = os.path.join(options.cache, "root")
    work = os.path.join(options.build_dir, "real-programs-bench")
    os.makedirs(work, exist_ok=True)

    results = measure(options, allocators, root, work)
    text, machine, t = report(options, allocators, results, missing)
    os.makedirs(os.path.dirname(options.out), exist_ok=True)
    with open(options.out, "w") as f:
        f.write(text)
    print(text)
    if options.readme:
        update_readme(machine, t)


if __name__ == "__main__":
    main()
