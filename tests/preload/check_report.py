#!/usr/bin/env python3
"""Checks the report at exit that VELLUM_REPORT asks for, on report_host's
known allocations: unset and 0 print nothing, 1 writes the report to
standard error, any other value to that file ("%p" the process id).

    check_report.py CHUNK_ALIGNMENT WORK_DIR [--windows] COMMAND...
"""
import os
import re
import shutil
import subprocess
import sys

RELEASED, LEAKED, LEAKED_SIZE, LARGE, LARGE_SIZE = 100, 5, 40000, 2, 4 << 20
HEADER_WORD = 4

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def run(command, report, **extra):
    env = dict(os.environ, **extra)
    env.pop("VELLUM_REPORT", None)
    if report is not None:
        env["VELLUM_REPORT"] = report
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    out = done.stdout.replace("\r", "")
    if done.returncode != 0 or out != "report host done\n":
        fail(f"VELLUM_REPORT={report}: exit {done.returncode}, output {out!r}, error {done.stderr!r}")
    return done.stderr.replace("\r", "")


def number(pattern, text, what):
    found = re.search(pattern, text, re.M)
    if not found:
        fail(f"no {what} in the report:\n{text}")
        return 0
    return int(found.group(1))


def check_figures(text, alignment, windows):
    if not text.startswith("VellumNew report at exit:\n"):
        fail(f"the report does not begin with its title:\n{text}")
    if windows != ("runtimes diverted: msvcrt.dll" in text):
        fail(f"runtime line {'missing' if windows else 'on Linux'}:\n{text}")
    allocations = number(r"calls: (\d+) allocations", text, "allocation count")
    releases = number(r", (\d+) releases?,", text, "release count")
    moved = number(r"resizes? \((\d+) moved", text, "move count")
    if allocations < RELEASED + LEAKED + LARGE + 3 or releases < RELEASED + 3 or moved < 1:
        fail(f"calls: {allocations} allocations, {releases} releases, {moved} moved:\n{text}")
    # The leaked blocks, each its chunk: the block and its header word,
    # rounded up to the chunk alignment.
    chunk = (LEAKED_SIZE + HEADER_WORD + alignment - 1) // alignment * alignment
    leaked = re.search(r"^    chunks of 32768-65535 bytes: (\d+) blocks, (\d+) bytes", text, re.M)
    if not leaked or (int(leaked.group(1)), int(leaked.group(2))) != (LEAKED, LEAKED * chunk):
        fail(f"expected {LEAKED} blocks of {chunk} bytes in the class of 32768-65535 bytes:\n{text}")
    mapped = number(r"^    chunks with mappings of their own: (\d+) blocks?", text, "mapped blocks")
    if mapped < LARGE:
        fail(f"{mapped} mapped blocks, expected at least {LARGE}:\n{text}")
    # Every block in use is in one class line: the lines add up to the total.
    blocks = number(r"in use at exit: (\d+) blocks?", text, "blocks in use")
    total = number(r"in use at exit: \d+ blocks?, (\d+) bytes", text, "bytes in use")
    lines = re.findall(r"^    chunks [^:]*: (\d+) blocks?, (\d+) bytes", text, re.M)
    if (sum(int(b) for b, _ in lines), sum(int(n) for _, n in lines)) != (blocks, total):
        fail(f"the size classes do not add up to {blocks} blocks and {total} bytes:\n{text}")
    peak = number(r"peak in use: (\d+)", text, "peak in use")
    if peak < total or peak < LARGE * LARGE_SIZE:
        fail(f"peak in use {peak} below what is in use at exit:\n{text}")
    number(r"system memory: break (\d+) bytes", text, "break")
    number(r"lock: (\d+) entries", text, "lock entries")
    free_range = number(r"largest free address range: (\d+) bytes", text, "largest free range")
    if free_range < LARGE_SIZE:
        fail(f"largest free range {free_range} bytes:\n{text}")


def main():
    alignment, work = int(sys.argv[1]), sys.argv[2]
    rest = sys.argv[3:]
    windows = rest[0] == "--windows"
    command = rest[1:] if windows else rest
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for quiet in (None, "0"):
        text = run(command, quiet)
        if text:
            fail(f"VELLUM_REPORT={quiet} printed: {text!r}")
    text = run(command, "1")
    check_figures(text, alignment, windows)
    path = os.path.join(work, "report.txt")
    if os.path.exists(path):
        os.remove(path)
    # A file that exists already is truncated, not appended to.
    with open(path, "w") as stale:
        stale.write("stale\n" * 1000)
    target = "Z:" + path.replace("/", "\\") if windows else path
    text = run(command, target)
    if text:
        fail(f"VELLUM_REPORT=FILE wrote to standard error: {text!r}")
    with open(path) as written:
        in_file = written.read().replace("\r", "")
    if "stale" in in_file:
        fail("the report file was not truncated")
    check_figures(in_file, alignment, windows)
    # "%p" in the name is the process id, so that each process of a tree
    # writes a file of its own.
    per_process = os.path.join(work, "report-%p.txt")
    text = run(command, "Z:" + per_process.replace("/", "\\") if windows else per_process)
    written = [name for name in os.listdir(work) if re.fullmatch(r"report-\d+\.txt", name)]
    if text or len(written) != 1:
        fail(f"VELLUM_REPORT=report-%p.txt wrote {written}, standard error {text!r}")
    else:
        with open(os.path.join(work, written[0])) as report:
            check_figures(report.read().replace("\r", ""), alignment, windows)
    if windows:
        # Switched off, the redirect diverts nothing and says so.
        text = run(command, "1", VELLUM_REDIRECT="0")
        if "runtimes diverted: none\n" not in text or "runtime left alone: msvcrt.dll (VELLUM_REDIRECT=0)" not in text:
            fail(f"VELLUM_REDIRECT=0: the runtime lines do not say msvcrt.dll was left alone:\n{text}")
    if failures:
        sys.exit(1)
    print("report checked")


main()
