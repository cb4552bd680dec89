"""Real libraries' hosts under Wine (tests/windows_programs): each host's
workload timed on VellumNew.dll, on msvcrt's malloc and on the process heap,
and the msvcrt build once more under vellum-run.exe with the redirect
library, which makes the heap of VellumNew-redirect.dll msvcrt's.

The three builds of a host differ only in the heap beneath the library, so
their times compare the heaps. For every repetition and host the runs take
turns, the order rotating from one repetition to the next; a first round of
one run each warms Wine and the file cache and is not counted. Every run's
output must equal the msvcrt build's. The time is the one each host measures
around its workload, so Wine's process start-up is left out.

The launcher's own start-up is measured apart: a program that does nothing,
run alone and through vellum-run.exe, timed from outside Wine.
"""

import os
import statistics
import subprocess
import sys
import time

# Name, label: the order of the table's columns.
HEAPS = [
    ("vellum", "VellumNew.dll"),
    ("msvcrt", "msvcrt malloc"),
    ("process_heap", "process heap"),
]
REFERENCE = "msvcrt"
LAUNCHER = "vellum-run"
REDIRECT_LIBRARY = "VellumNew-redirect.dll"
LIBRARY_VARIABLE = "VELLUM_REDIRECT_DLL"
# The table's columns: name, label, the build that runs, and whether it runs
# under the launcher with the redirect library.
RUNS = [
    ("vellum", "VellumNew.dll", "vellum", False),
    ("redirect", "redirect", "msvcrt", True),
    ("msvcrt", "msvcrt malloc", "msvcrt", False),
    ("process_heap", "process heap", "process_heap", False),
    # The msvcrt build's sources built against the runtimes of the Microsoft
    # compilers of 2010 and 2013 (tests/redirect_runtimes), redirected too.
    ("redirect_msvcr100", "redirect msvcr100", "msvcr100", True),
    ("redirect_msvcr120", "redirect msvcr120", "msvcr120", True),
]
# The runs that only some builds have: left out of the table when missing.
OPTIONAL_BUILDS = ("msvcr100", "msvcr120")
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
REPS_FAST = 3
REPS_QUICK = 1
KIB_PER_MIB = 1024.0
# Start-up: a program that does nothing, and a library that does nothing.
TRIVIAL_PROGRAM = "vellum_trivial"
EMPTY_LIBRARY = "vellum_empty_library.dll"
STARTUP_RUNS_FULL = 21
STARTUP_RUNS_QUICK = 3
STARTUP_WARMUP = 3
MS_PER_S = 1000.0


def program_name(host, heap):
    return f"{host}_{heap}"


def available_hosts(target):
    """The hosts whose three programs are built; the others are reported as skipped."""
    found, skipped = [], []
    for host, scale, about in HOSTS:
        programs = [target.program(program_name(host, heap)) for heap, _ in HEAPS]
        (found if all(os.path.exists(p) for p in programs) else skipped).append((host, scale, about))
    return found, skipped


def windows_path(path):
    """The path as a Windows program sees it: Wine maps the Unix root to Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def redirect_available(target):
    return all(os.path.exists(os.path.join(target.bin_dir, name))
               for name in (LAUNCHER + target.suffix, REDIRECT_LIBRARY))


def available_runs(target, hosts):
    """The table's runs, and a note when the redirect columns are left out."""
    def built(run):
        return run[2] not in OPTIONAL_BUILDS or all(
            os.path.exists(target.program(program_name(host, run[2]))) for host, _, _ in hosts)

    if redirect_available(target):
        return [run for run in RUNS if built(run)], None
    return ([run for run in RUNS if not run[3]],
            f"- redirect: {REDIRECT_LIBRARY} or {LAUNCHER}.exe is not built, so the columns are left out")


def launch_environment(library=None):
    """The environment for a run: the launcher takes the library beside it
    unless one is named."""
    env = dict(os.environ)
    env.pop(LIBRARY_VARIABLE, None)
    if library:
        env[LIBRARY_VARIABLE] = windows_path(library)
    return env


def read_report(stderr):
    """The "key value" lines a host writes to standard error at its end."""
    fields = {}
    for line in stderr.splitlines():
        parts = line.strip().split()
        if len(parts) == 2:
            fields[parts[0]] = parts[1]
    return fields


def run_command(target, host, run, scale):
    _, _, build, launched = run
    program = program_name(host, build)
    if launched:
        return target.command(LAUNCHER, windows_path(target.program(program)), str(scale))
    return target.command(program, str(scale))


def run_once(target, host, run, scale):
    done = subprocess.run(run_command(target, host, run, scale), capture_output=True, text=True,
                          env=launch_environment())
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


def repetitions(target, quick):
    """The counted runs of each host: fewer when bench/run is asked to be fast."""
    return REPS_QUICK if quick else REPS_FAST if getattr(target, "fast", False) else REPS_FULL


def measure(target, hosts, runs, quick, raw):
    """Returns {host: {run name: [run, ...]}}; a run whose output differs
    from the reference build's counts as an error."""
    reps = repetitions(target, quick)
    by_name = {run[0]: run for run in runs}
    names = list(by_name)
    results = {}
    for host, scale, _ in hosts:
        scale = QUICK_SCALE if quick else scale
        if not quick:
            for name in names:
                run_once(target, host, by_name[name], scale)
        per_host = results.setdefault(host, {name: [] for name in names})
        for rep in range(reps):
            turn = rep % len(names)
            this_round = {name: run_once(target, host, by_name[name], scale)
                          for name in names[turn:] + names[:turn]}
            expected = this_round[REFERENCE].get("output")
            for name in names:
                result = this_round[name]
                if "error" not in result and result["output"] != expected:
                    result = {"error": "output-differs"}
                per_host[name].append(result)
                raw.append(raw_line(host, name, scale, result))
        print(f"bench/run: {target.name} program {host} done", file=sys.stderr)
    return results


def summarise(runs):
    good = [r for r in runs if "error" not in r]
    if not good:
        return {"error": runs[0]["error"] if runs else "no-run"}
    times = [r["time_s"] for r in good]
    return {"median": statistics.median(times), "min": min(times), "max": max(times),
            "peak_kib": statistics.median(r["peak_kib"] for r in good), "runs": len(good)}


def table(results, hosts, runs, skipped, notes, quick):
    """The report's section: times with spread, ratios and peak memory."""
    summary = {host: {name: summarise(per_run) for name, per_run in per.items()} for host, per in results.items()}
    names = [run[0] for run in runs]
    labels = [run[1] for run in runs]
    ratios = [("vellum", "msvcrt", "vs msvcrt"), ("vellum", "process_heap", "vs process heap")]
    if "redirect" in names:
        ratios.append(("redirect", "msvcrt", "redirect vs msvcrt"))
    ratios += [(name, "redirect", f"{name.split('_')[1]} vs msvcrt, redirected") for name in names
               if name.startswith("redirect_")]

    def cell(figures, fmt):
        return figures.get("error", "") if "error" in figures else fmt(figures)

    def ratio(host, mine, theirs):
        mine, theirs = summary[host][mine], summary[host][theirs]
        if "error" in mine or "error" in theirs or not theirs["median"]:
            return "n/a"
        return f"{mine['median'] / theirs['median']:.2f}"

    scale_note = f"scale {QUICK_SCALE} (quick: says nothing about speed)" if quick else "scales " + ", ".join(
        f"{host} {scale}" for host, scale, _ in hosts)
    redirect_note = (" The redirect column is the msvcrt build run under `vellum-run.exe`, which loads "
                     f"`{REDIRECT_LIBRARY}` before the program starts: its `malloc` is then VellumNew's heap, "
                     "and its ratio is to the same build without it." if "redirect" in names else "")
    lines = [f"Each host's own workload time in seconds, median [min–max] of {max((len(v) for per in results.values() for v in per.values()), default=0)} "
             f"runs, {scale_note}; every run's output equal to the msvcrt build's. Ratios are "
             "VellumNew.dll's median over the other heap's; below 1 means the DLL is faster." + redirect_note +
             " Peak: the process's peak working set (resident high-water mark, Wine's own pages included), MiB.", "",
             "| program | " + " | ".join(labels) + " | " + " | ".join(r[2] for r in ratios) + " | peak MiB "
             + " / ".join(labels) + " |",
             "|---|" + "---:|" * (len(labels) + len(ratios) + 1)]
    for host, _, _ in hosts:
        per = summary[host]
        times = [cell(per[n], lambda f: f"{f['median']:.3f} [{f['min']:.3f}–{f['max']:.3f}]") for n in names]
        peaks = " / ".join(cell(per[n], lambda f: f"{f['peak_kib'] / KIB_PER_MIB:.1f}") for n in names)
        lines.append(f"| {host} | " + " | ".join(times) + " | "
                     + " | ".join(ratio(host, mine, theirs) for mine, theirs, _ in ratios) + f" | {peaks} |")
    lines.append("")
    lines += [f"- {host}: {about}" for host, _, about in hosts]
    lines += [f"- {host}: not built (its library could not be had: see the configure warnings), skipped"
              for host, _, _ in skipped]
    lines += notes
    return "\n".join(lines)


def startup_variants(target):
    """Name, label, command and environment of each start-up run."""
    trivial = target.program(TRIVIAL_PROGRAM)
    through = target.command(LAUNCHER, windows_path(trivial))
    variants = [("alone", f"`{TRIVIAL_PROGRAM}.exe` alone", target.command(TRIVIAL_PROGRAM), launch_environment()),
                ("empty", f"`vellum-run.exe {TRIVIAL_PROGRAM}.exe`, a library that does nothing", through,
                 launch_environment(os.path.join(target.bin_dir, EMPTY_LIBRARY)))]
    if redirect_available(target):
        variants.append(("redirect", f"`vellum-run.exe {TRIVIAL_PROGRAM}.exe`, `{REDIRECT_LIBRARY}`", through,
                         launch_environment()))
    return variants


def time_start(command, env):
    """Wall time of one run, in seconds, or None when it failed."""
    started = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    return elapsed if done.returncode == 0 else None


def startup(target, quick, raw):
    """The launcher's start-up cost: the section's table, or "" when the
    programs it needs are not built."""
    needed = [target.program(TRIVIAL_PROGRAM), target.program(LAUNCHER), os.path.join(target.bin_dir, EMPTY_LIBRARY)]
    if not all(os.path.exists(path) for path in needed):
        return "vellum-run.exe start-up: not measured (build the `vellum_startup` target)."
    variants = startup_variants(target)
    runs = STARTUP_RUNS_QUICK if quick else STARTUP_RUNS_FULL
    for _ in range(STARTUP_WARMUP):
        for _, _, command, env in variants:
            time_start(command, env)
    times = {name: [] for name, _, _, _ in variants}
    for rep in range(runs):
        turn = rep % len(variants)
        for name, _, command, env in variants[turn:] + variants[:turn]:
            elapsed = time_start(command, env)
            raw.append(f"startup variant={name} " + (f"time_s={elapsed:.6f}" if elapsed is not None else "error=exit"))
            if elapsed is not None:
                times[name].append(elapsed)
    if not times["alone"]:
        return "vellum-run.exe start-up: the trivial program failed to run."
    alone = statistics.median(times["alone"])
    lines = [f"vellum-run.exe start-up: the wall time of starting a program that does nothing under Wine "
             f"(`wine-run.sh PROGRAM`, timed from outside), median [min–max] of {runs} runs each, taking turns, "
             "milliseconds; the launcher's cost is the difference from the program alone"
             + (" (quick: says nothing about speed)." if quick else "."), "",
             "| run | ms | over alone, ms |", "|---|---:|---:|"]
    for name, label, _, _ in variants:
        got = times[name]
        if not got:
            lines.append(f"| {label} | failed | n/a |")
            continue
        median = statistics.median(got)
        over = "–" if name == "alone" else f"{(median - alone) * MS_PER_S:+.1f}"
        lines.append(f"| {label} | {median * MS_PER_S:.1f} [{min(got) * MS_PER_S:.1f}–{max(got) * MS_PER_S:.1f}] "
                     f"| {over} |")
    return "\n".join(lines)
