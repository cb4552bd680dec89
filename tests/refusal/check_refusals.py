#!/usr/bin/env python3
"""Runs refusal_fixture's steps under a product with VELLUM_REPORT set and
checks the report at a refusal: one block for each verdict the steps bring
about, in order, each with the size asked and figures that bear its verdict
out, and none for a verdict already reported; the report at exit after them
in the same file; nothing without VELLUM_REPORT.

    check_refusals.py linux|windows WORK_DIR COMMAND...
"""
import os
import re
import shutil
import subprocess
import sys

MIB = 1 << 20
VERDICTS = {
    "the address space is used up": "used_up",
    "the address space is in pieces": "pieces",
    "the system's commit limit is reached": "commit",
    "the request is larger than any block a process can have": "beyond",
    "the request is above the heap's own limit": "heap_limit",
}
# What each fixture asks for (calloc's overflowing product for "beyond").
HEAP_LIMIT = ("heap_limit", 0x90000000)
BEYOND = ("beyond", 0xFFFFF000)
BEYOND_CALLOC = ("beyond", 0x10000 * 0x10001)
COMMIT = ("commit", 256 * MIB)
PIECES = ("pieces", 16 * MIB)
USED_UP = ("used_up", 16 * MIB)

# Steps and the blocks they must give, in order: each block's verdict and
# the size it was asked. The heap's own limit lies above the whole space on
# Windows, and the commit limit cannot be brought about under Wine: those two
# are the verdict table's alone there.
LINUX_CASES = [
    (["heap_limit/malloc"], [HEAP_LIMIT]),
    (["heap_limit/calloc"], [HEAP_LIMIT]),
    (["heap_limit/realloc"], [HEAP_LIMIT]),
    (["heap_limit/aligned"], [HEAP_LIMIT]),
    (["beyond/malloc"], [BEYOND]),
    (["beyond/calloc"], [BEYOND_CALLOC]),
    (["commit/malloc"], [COMMIT]),
    (["commit/realloc"], [COMMIT]),
    (["pieces/malloc"], [PIECES]),
    (["pieces/calloc"], [PIECES]),
    (["pieces/realloc"], [PIECES]),
    (["pieces/aligned"], [PIECES]),
    (["used_up/malloc"], [USED_UP]),
    (["used_up/aligned"], [USED_UP]),
    (["heap_limit/malloc", "heap_limit/calloc", "beyond/calloc", "beyond/malloc", "commit/malloc",
      "commit/aligned", "pieces/malloc", "pieces/realloc", "used_up/malloc", "used_up/calloc"],
     [HEAP_LIMIT, BEYOND_CALLOC, COMMIT, PIECES, USED_UP]),
]
WINDOWS_CASES = [
    (["beyond/malloc"], [BEYOND]),
    (["beyond/calloc"], [BEYOND_CALLOC]),
    (["heap_limit/malloc"], [("beyond", HEAP_LIMIT[1])]),
    (["pieces/malloc"], [PIECES]),
    (["pieces/calloc"], [PIECES]),
    (["pieces/realloc"], [PIECES]),
    (["pieces/aligned"], [PIECES]),
    (["used_up/malloc"], [USED_UP]),
    (["used_up/realloc"], [USED_UP]),
    (["beyond/malloc", "beyond/aligned", "pieces/malloc", "pieces/calloc", "used_up/malloc", "used_up/aligned"],
     [BEYOND, PIECES, USED_UP]),
]

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def run(command, steps, report):
    env = dict(os.environ)
    env.pop("VELLUM_REPORT", None)
    if report is not None:
        env["VELLUM_REPORT"] = report
    done = subprocess.run(command + steps, env=env, capture_output=True, text=True, timeout=120)
    out = done.stdout.replace("\r", "")
    expected = "".join(f"{s} refused\n" for s in steps)
    if done.returncode != 0 or out != expected:
        fail(f"{steps}: exit {done.returncode}, output {out!r}, error {done.stderr!r}")
    return done.stderr.replace("\r", "")


def blocks_of(text):
    """The refusal blocks: each from its first line to the verdict line."""
    return re.findall(r"^VellumNew: a request for .*?^  verdict: .*?\n", text, re.M | re.S)


def number(pattern, block):
    found = re.search(pattern, block, re.M)
    if not found:
        fail(f"no match for {pattern!r} in:\n{block}")
        return 0
    return int(found.group(1))


def check_block(block, expected, steps):
    verdict, size = expected
    sentence = re.search(r"^  verdict: (.*?) \(", block, re.M)
    got = VERDICTS.get(sentence.group(1)) if sentence else None
    if got != verdict:
        fail(f"{steps}: verdict {got}, expected {verdict}:\n{block}")
        return
    asked = number(r"^VellumNew: a request for (\d+) bytes", block)
    if asked != size:
        fail(f"{steps}: {asked} bytes asked, expected {size}:\n{block}")
    for line in ("  heap: ", "  address space: ", "  commit: "):
        if line not in block:
            fail(f"{steps}: no line {line!r}:\n{block}")
    free_total = number(r"^  address space: (\d+) bytes", block)
    largest = number(r"largest free range (\d+) bytes", block)
    roomy = number(r", (\d+) free ranges? of 64 KiB or more", block)
    if largest > free_total or (largest >= 64 * 1024) != (roomy > 0):
        fail(f"{steps}: free total {free_total}, largest {largest}, {roomy} roomy ranges:\n{block}")
    if verdict == "pieces" and not (free_total >= 100 * MIB and largest < size):
        fail(f"{steps}: not in pieces: {free_total} free, largest {largest}:\n{block}")
    if verdict == "used_up" and free_total >= size:
        fail(f"{steps}: {free_total} bytes free is not used up:\n{block}")
    if verdict == "commit":
        left = number(r"; (\d+) bytes \([\d.]+ MiB\) left\n", block)
        if "RLIMIT_AS unlimited" in block or left >= size:
            fail(f"{steps}: no address-space limit short of {size}:\n{block}")


def check_case(command, work, steps, expected, windows):
    path = os.path.join(work, "report.txt")
    if os.path.exists(path):
        os.remove(path)
    target = "Z:" + path.replace("/", "\\") if windows else path
    if run(command, steps, target) != "":
        fail(f"{steps}: standard error not empty with the report in a file")
    try:
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read().replace("\r", "")
    except OSError as error:
        fail(f"{steps}: no report file: {error}")
        return
    blocks = blocks_of(text)
    if len(blocks) != len(expected):
        fail(f"{steps}: {len(blocks)} refusal blocks, expected {len(expected)}:\n{text}")
        return
    for block, one in zip(blocks, expected):
        check_block(block, one, steps)
    # The report at exit adds to the same file, after the refusals.
    if "VellumNew report at exit:\n" not in text or text.index("VellumNew report at exit:") < text.index(blocks[-1]):
        fail(f"{steps}: the report at exit is not after the refusal blocks:\n{text}")


def main():
    system, work, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    cases = LINUX_CASES if system == "linux" else WINDOWS_CASES
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for steps, expected in cases:
        check_case(command, work, steps, expected, system == "windows")
    # Unset and 0 say nothing; 1 sends the block to standard error.
    step = cases[0][0]
    for value in (None, "0"):
        if run(command, step, value) != "":
            fail(f"VELLUM_REPORT={value}: something was written")
    errors = run(command, step, "1")
    if len(blocks_of(errors)) != 1:
        fail(f"VELLUM_REPORT=1: no refusal block on standard error:\n{errors}")
    if failures:
        sys.exit(1)
    print("refusals checked")


if __name__ == "__main__":
    main()
