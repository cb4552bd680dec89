"""Real single-threaded programs on Linux, run in pairs on one pinned
processor: VellumNew's preload library as built today against the one of
the --before build, so that a change the harness's workloads do not see
still shows in a program.

The programs are Debian's i386 builds: bc on a big-number workload
(bench/bignum.bc: many small blocks), and sqlite3, lua5.4 and python3.11
on the workloads of tests/real_programs when its cache is there. bc and its
libraries are fetched once (apt-get download + dpkg -x, nothing installed)
into a cache beside that one.

Each repetition runs today's library and the before build's back to back on
the same processor (taskset), the order alternating; a first pair warms the
caches and is not counted. The report gives each side's median wall time
with its spread and the median [min–max] of the pairs' ratios. Every run's
output must equal the before build's.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
REAL_PROGRAMS = os.path.join(REPO, "tests", "real_programs")
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vellumnew")
BC_CACHE = os.path.join(CACHE, "bench-programs")
BC_PACKAGES = ["bc:i386", "libreadline8:i386", "libtinfo6:i386"]
REAL_CACHE_ROOT = os.path.join(CACHE, "real-programs", "root")
PRELOAD_LIBRARY = os.path.join("products", "preload", "libVellumNew-malloc.so")

# bc's workload at full size and in the smoke run: the Fibonacci number
# computed by recursion, the factorial, the count of square roots summed.
BC_SIZES_FULL = {"FIB": 26, "FACT": 2500, "ROOTS": 4000}
BC_SIZES_QUICK = {"FIB": 12, "FACT": 100, "ROOTS": 50}
REPS_FULL = 9
REPS_FAST = 5
REPS_QUICK = 1


def libraries(root):
    return ":".join(os.path.join(root, d) for d in ("usr/lib/i386-linux-gnu", "lib/i386-linux-gnu"))


def fetch_bc():
    """The folder holding bc and its libraries; None when they cannot be had."""
    root = os.path.join(BC_CACHE, "root")
    stamp = os.path.join(root, ".packages")
    wanted = "\n".join(BC_PACKAGES)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return root
    debs = tempfile.mkdtemp(prefix="vellum-bc-")
    partial = root + ".partial"
    subprocess.run(["rm", "-rf", partial], check=True)
    os.makedirs(partial)
    done = subprocess.run(["apt-get", "download", "-o", "APT::Sandbox::User=root", *BC_PACKAGES], cwd=debs,
                          capture_output=True, text=True)
    if done.returncode != 0:
        print("bench/run: bc could not be fetched (apt-get download): " + done.stderr.strip()[-200:],
              file=sys.stderr)
        return None
    for deb in sorted(os.listdir(debs)):
        subprocess.run(["dpkg", "-x", os.path.join(debs, deb), partial], check=True)
    subprocess.run(["rm", "-rf", debs, root], check=True)
    with open(os.path.join(partial, ".packages"), "w") as f:
        f.write(wanted)
    os.rename(partial, root)
    return root


def bc_script(folder, quick):
    with open(os.path.join(BENCH, "bignum.bc")) as f:
        text = f.read()
    for name, value in (BC_SIZES_QUICK if quick else BC_SIZES_FULL).items():
        text = text.replace(f"({name})", f"({value})")
    path = os.path.join(folder, "bignum.bc")
    with open(path, "w") as f:
        f.write(text)
    return path


def programs(folder, quick):
    """Name and a function of the preload library giving (command, env), for
    every program at hand."""
    found = []
    bc_root = fetch_bc()
    if bc_root:
        script = bc_script(folder, quick)

        def bc(preload):
            env = dict(os.environ, LD_LIBRARY_PATH=libraries(bc_root), LD_PRELOAD=preload)
            return [os.path.join(bc_root, "usr", "bin", "bc"), "-q", script], env
        found.append(("bc", bc))
    # The smoke run keeps to bc, the quickest.
    if os.path.isdir(REAL_CACHE_ROOT) and not quick:
        work = os.path.join(folder, "work")
        for name in ("sqlite", "lua", "python"):
            def real(preload, name=name):
                env = dict(os.environ, VELLUM_RUN_PRELOAD=preload)
                return [os.path.join(REAL_PROGRAMS, "run_program.sh"), REAL_CACHE_ROOT, work, name, "1"], env
            found.append((name, real))
    return found


def pinned_processor():
    """The last processor this process may run on."""
    return max(os.sched_getaffinity(0))


def run_once(command, env, processor):
    """(wall seconds, output), or None when the run failed."""
    started = time.perf_counter()
    done = subprocess.run(["taskset", "-c", str(processor), *command], env=env, capture_output=True)
    elapsed = time.perf_counter() - started
    return (elapsed, done.stdout) if done.returncode == 0 else None


def measure(target, quick, raw):
    """The report's section, or "" when there is no --before build."""
    if target.before is None:
        return ""
    sides = [("vellum", os.path.join(target.build_dir, PRELOAD_LIBRARY)),
             ("before", os.path.join(target.before.build_dir, PRELOAD_LIBRARY))]
    if not all(os.path.exists(library) for _, library in sides):
        return "Real programs: not run (a preload library is not built)."
    processor = pinned_processor()
    reps = REPS_QUICK if quick else REPS_FAST if getattr(target, "fast", False) else REPS_FULL
    with tempfile.TemporaryDirectory(prefix="vellum-programs-") as folder:
        found = programs(folder, quick)
        results = {}
        for name, make in found:
            commands = {side: make(library) for side, library in sides}
            warm = {side: run_once(*commands[side], processor) for side, _ in sides}
            if any(w is None for w in warm.values()):
                results[name] = {"error": "failed"}
                continue
            expected = warm["before"][1]
            times = {side: [] for side, _ in sides}
            ratios = []
            for rep in range(reps):
                order = sides if rep % 2 == 0 else sides[::-1]
                pair = {}
                for side, _ in order:
                    got = run_once(*commands[side], processor)
                    pair[side] = got[0] if got is not None and got[1] == expected else None
                    raw.append(f"pinned program={name} side={side} processor={processor} "
                               + (f"time_s={pair[side]:.6f}" if pair[side] is not None else "error=failed"))
                if None in pair.values():
                    continue
                for side in pair:
                    times[side].append(pair[side])
                ratios.append(pair["vellum"] / pair["before"])
            results[name] = {"times": times, "ratios": ratios} if ratios else {"error": "failed"}
            print(f"bench/run: {target.name} pinned program {name} done", file=sys.stderr)
    return table(results, found, processor, reps, quick)


def table(results, found, processor, reps, quick):
    lines = [f"Debian's i386 programs with VellumNew's preload library, today's build and the --before build's, "
             f"run in pairs on processor {processor} alone (`taskset`), the order alternating, {reps} pairs after "
             "one for warming up" + (" (quick: says nothing about speed)" if quick else "") + ". Wall seconds, "
             "median [min–max]; the ratio is today's over before's, pair by pair (above 1: today is slower). "
             "bc: bench/bignum.bc, a recursive Fibonacci number, a factorial and a sum of square roots; the "
             "others: the workloads of tests/real_programs at scale 1.", "",
             "| program | today | before | today ÷ before |", "|---|---:|---:|---:|"]
    spread = lambda v: f"{statistics.median(v):.3f} [{min(v):.3f}–{max(v):.3f}]"
    for name, _ in found:
        r = results[name]
        if "error" in r:
            lines.append(f"| {name} | {r['error']} | | |")
            continue
        lines.append(f"| {name} | {spread(r['times']['vellum'])} | {spread(r['times']['before'])} | "
                     f"{spread(r['ratios'])} |")
    if not found:
        lines.append("| – | no program could be had | | |")
    return "\n".join(lines)
