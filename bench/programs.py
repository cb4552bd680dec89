"""Real libraries' hosts under Wine (tests/windows_programs): each host's
workload timed on VellumNew.dll, on msvcrt's malloc and on the process heap.

The three builds of a host differ only in the heap beneath the library, so
their times compare the heaps. For every repetition and host the heaps take
turns, the order rotating from one repetition to the next; a first round of
one run each warms Wine and the file cache and is not counted. Every run's
output must equal the msvcrt build's. The time is the one each host measures
around its workload, so Wine's process start-up is left out.
"""

import os
import statistics
import subprocess
import sys

# Name, label: the order of the table's columns.
HEAPS = [
    ("vellum", "VellumNew.dll"),
    ("msvcrt", "msvcrt malloc"),
    ("process_heap", "process heap"),
]
REFERENCE = "msvcrt"
# Name, benchmark scale, what the workload does.
HOSTS = [
    ("sqlite", 10, "SQLite (amalgamation from better-sqlite3 12.11.1), in-memory database: inserts, "
     "indexes, joins, grouping, sorting, updates, deletes, VACUUM, integrity check"),
    ("zlib", 10, "zlib 1.2.13 (Debian's MinGW build): deflate and inflate of varied data at many levels, "
     "strategies and windows, on 4 threads"),
    ("expat", 6, "expat 2.2.1 (from node-expat 2.4.1): generated documents parsed in chunks into an "
     "in-memory tree, walked and released"),
]
QUICK_SCALE = 1
REPS_FULL = 5
REPS_QUICK = 1
KIB_PER_MIB = 1024.0


def program_name(host, heap):
    return f"{host}_{heap}"


def available_hosts(target):
    """The hosts whose three programs are built; the others are reported as skipped."""
    found, skipped = [], []
    for host, scale, about in HOSTS:
        programs = [target.program(program_name(host, heap)) for heap, _ in HEAPS]
        (found if all(os.path.exists(p) for p in programs) else skipped).append((host, scale, about))
    return found, skipped


def read_report(stderr):
    """The "key value" lines a host writes to standard error at its end."""
    fields = {}
    for line in stderr.splitlines():
        parts = line.strip().split()
        if len(parts) == 2:
            fields[parts[0]] = parts[1]
    return fields


def run_once(target, host, heap, scale):
    done = subprocess.run(target.command(program_name(host, heap), str(scale)),
                          capture_output=True, text=True)
    fields = read_report(done.stderr)
    if done.returncode != 0 or "time_s" not in fields:
        return {"error": f"exit-{done.returncode}", "detail": done.stderr.strip()[-400:]}
    return {"time_s": float(fields["time_s"]), "peak_kib": int(fields["peak_working_set_kib"]),
            "output": done.stdout.replace("\r\n", "\n")}


def raw_line(host, heap, scale, run):
    if "error" in run:
        return f"program host={host} heap={heap} scale={scale} error={run['error']}"
    return (f"program host={host} heap={heap} scale={scale} time_s={run['time_s']:.6f} "
            f"peak_working_set_kib={run['peak_kib']}")


def measure(target, hosts, quick, raw):
    """Returns {host: {heap: [run, ...]}}; a run whose output differs from
    the reference build's counts as an error."""
    reps = REPS_QUICK if quick else REPS_FULL
    heaps = [heap for heap, _ in HEAPS]
    results = {}
    for host, scale, _ in hosts:
        scale = QUICK_SCALE if quick else scale
        if not quick:
            for heap in heaps:
                run_once(target, host, heap, scale)
        runs = results.setdefault(host, {heap: [] for heap in heaps})
        for rep in range(reps):
            turn = rep % len(heaps)
            this_round = {heap: run_once(target, host, heap, scale) for heap in heaps[turn:] + heaps[:turn]}
            expected = this_round[REFERENCE].get("output")
            for heap in heaps:
                run = this_round[heap]
                if "error" not in run and run["output"] != expected:
                    run = {"error": "output-differs"}
                runs[heap].append(run)
                raw.append(raw_line(host, heap, scale, run))
        print(f"bench/run: {target.name} program {host} done", file=sys.stderr)
    return results


def summarise(runs):
    good = [r for r in runs if "error" not in r]
    if not good:
        return {"error": runs[0]["error"] if runs else "no-run"}
    times = [r["time_s"] for r in good]
    return {"median": statistics.median(times), "min": min(times), "max": max(times),
            "peak_kib": statistics.median(r["peak_kib"] for r in good), "runs": len(good)}


def table(results, hosts, skipped, quick):
    """The report's section: times with spread, ratios and peak memory."""
    summary = {host: {heap: summarise(runs) for heap, runs in per.items()} for host, per in results.items()}
    labels = [label for _, label in HEAPS]

    def cell(figures, fmt):
        return figures.get("error", "") if "error" in figures else fmt(figures)

    def ratio(host, heap, key):
        mine, theirs = summary[host]["vellum"], summary[host][heap]
        if "error" in mine or "error" in theirs or not theirs[key]:
            return "n/a"
        return f"{mine[key] / theirs[key]:.2f}"

    scale_note = f"scale {QUICK_SCALE} (quick: says nothing about speed)" if quick else "scales " + ", ".join(
        f"{host} {scale}" for host, scale, _ in hosts)
    lines = [f"Each host's own workload time in seconds, median [min–max] of {REPS_QUICK if quick else REPS_FULL} "
             f"runs, {scale_note}; every run's output equal to the msvcrt build's. Ratios are "
             "VellumNew.dll's median over the other heap's; below 1 means the DLL is faster. "
             "Peak: the process's peak working set (resident high-water mark, Wine's own pages included), MiB.", "",
             "| program | " + " | ".join(labels) + " | vs msvcrt | vs process heap | peak MiB "
             + " / ".join(labels) + " |",
             "|---|" + "---:|" * (len(labels) + 3)]
    for host, _, _ in hosts:
        per = summary[host]
        times = [cell(per[h], lambda f: f"{f['median']:.3f} [{f['min']:.3f}–{f['max']:.3f}]") for h, _ in HEAPS]
        peaks = " / ".join(cell(per[h], lambda f: f"{f['peak_kib'] / KIB_PER_MIB:.1f}") for h, _ in HEAPS)
        lines.append(f"| {host} | " + " | ".join(times) + f" | {ratio(host, 'msvcrt', 'median')} | "
                     f"{ratio(host, 'process_heap', 'median')} | {peaks} |")
    lines.append("")
    lines += [f"- {host}: {about}" for host, _, about in hosts]
    lines += [f"- {host}: not built (its library could not be had: see the configure warnings), skipped"
              for host, _, _ in skipped]
    return "\n".join(lines)
