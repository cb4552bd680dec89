#!/usr/bin/env python3
"""Runs heap_queries_host under the preload library and checks what it
printed: mallinfo2 against malloc_info's XML, malloc_trim's answers and the
memory it gave back, mallopt's refusals and malloc_stats' report.
Usage: check_heap_queries.py PROGRAM PRELOAD_LIBRARY"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def fields(line):
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", line)}


def fail(message, out, err):
    sys.exit(f"check_heap_queries: {message}\n--- stdout\n{out}\n--- stderr\n{err}")


def main():
    program, preload = sys.argv[1], sys.argv[2]
    env = dict(os.environ, LD_PRELOAD=preload)
    run = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
    out, err = run.stdout, run.stderr
    if run.returncode != 0:
        fail(f"exit status {run.returncode}", out, err)
    lines = out.splitlines()
    by_label = {line.split()[0]: line for line in lines if line and not line.startswith("<")}
    before = fields(by_label["before"])
    after = fields(by_label["after"])
    stats = fields(by_label["statistics"])

    def expect(condition, message):
        if not condition:
            fail(message, out, err)

    expect(before["smblks"] >= 20000, "the released small blocks wait on the fast lists")
    expect(before["hblks"] >= 1 and before["hblkhd"] >= 1 << 20, "the mapped block is counted")
    expect(before["uordblks"] + before["fordblks"] == before["arena"], "in use and free make up the arena")
    expect(stats["fast_chunks"] == before["smblks"], "the record's fast chunks are mallinfo2's")
    expect(stats["free_chunks"] == before["ordblks"] + before["smblks"], "the record's free chunks")
    expect(stats["peak"] >= stats["in_use"] and stats["acquisitions"] > 40000, "peak and acquisitions")
    trims = [line for line in lines if line.startswith("trim ")]
    expect(trims == ["trim 1", "trim 0"], f"malloc_trim answered {trims}")
    expect(after["smblks"] == 0, "malloc_trim drained the fast lists")
    expect(after["arena"] + (1 << 20) <= before["arena"], "malloc_trim gave the top of the heap back")
    expect("mallopt 0 1" in lines, "mallopt refuses what it cannot do and accepts what is so")
    expect("malloc_info(1) -1 EINVAL" in lines, "malloc_info refuses options")

    xml_text = out.split("--- xml\n", 1)[1].split("--- end\n", 1)[0]
    root = ET.fromstring(xml_text)
    expect(root.tag == "malloc" and root.get("version") == "1", "the document is <malloc version=\"1\">")
    heap = root.find("heap")
    expect(heap is not None and heap.get("nr") == "0", "one <heap nr=\"0\">")
    expect(heap.find("sizes") is not None, "the heap lists its free sizes")

    def size_of(parent, tag, kind):
        element = parent.find(f"{tag}[@type='{kind}']")
        expect(element is not None, f"<{tag} type=\"{kind}\"> is there")
        return int(element.get("size"))

    expect(size_of(heap, "system", "current") == after["arena"], "the heap's system bytes are the arena")
    expect(size_of(heap, "total", "fast") == after["fsmblks"], "the heap's fast total")
    expect(size_of(root, "total", "mmap") == after["hblkhd"], "the mapped total")
    expect(size_of(root, "system", "current") == after["arena"] + after["hblkhd"], "the system total")
    expect(size_of(root, "aspace", "total") >= size_of(root, "aspace", "mprotect"), "reserved holds committed")
    for kind in ("fast", "rest"):
        size_of(root, "total", kind)

    stats_lines = err.splitlines()
    expect(stats_lines[:1] == ["Arena 0:"], "malloc_stats begins with the arena")
    for label in ("system bytes", "in use bytes", "max mmap regions", "max mmap bytes"):
        expect(any(re.fullmatch(label.ljust(17) + r"= +\d+", l) for l in stats_lines), f"malloc_stats: {label}")
    expect(f"system bytes     = {after['arena']:10d}" in stats_lines, "malloc_stats' arena is mallinfo2's")
    print("heap queries checked")


main()
