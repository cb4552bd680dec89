"""The multi-threaded workloads of bench/run: their names, and the report's
"Threads" section and targets.

threads-N, churn1024-N, server-N, shortlived-N, chain-N, realworld-N and
turnover-N run on N threads, for N = 1 (each allocator's own baseline), 2,
4, 8 and the number of processors the process may use. Every run reports
the time of all threads together (wall) and the process's processor time
over the same span; a separate pass of VellumNew's own rows times every call
into per-thread histograms, so that timing does not slow the runs whose
ns/op are compared.

Each of them at N > 1 has its floor: the same work over the same blocks on
one thread, a step of each of the N in turn (vellum_bench --floor), which
is the best a heap behind one lock can do; VellumNew's rows run it in the
same turns as the threads, and the report gives "N threads / floor".
"""

import statistics

FAMILIES = ["threads", "churn1024", "server", "shortlived", "chain", "realworld", "turnover"]
THREAD_COUNTS = [1, 2, 4, 8]
# The smoke run keeps to fewer, so that it stays short under Wine.
QUICK_THREAD_COUNTS = [1, 4]
# The churn-small loop on several threads, and its one-thread form.
CHURN_THREADS = ["threads-4", "threads-8"]
CHURN_BASELINE = "churn-small"
# The rows whose calls the latency pass times.
LATENCY_ALLOCATORS = ("vellum", "preload", "redirect")
# The rows that run each workload's floor beside it.
FLOOR_ALLOCATORS = ("vellum", "preload", "redirect", "before")
FLOOR = "floor"

# Contended locks under Wine cost microseconds a call: fewer steps there.
WINDOWS_FULL_STEPS = {"threads": 50_000, "churn1024": 50_000, "server": 64_000, "shortlived": 100_000,
                      "chain": 50_000, "realworld": 50_000, "turnover": 100_000}

THREADS_FACTOR_LINUX = 1.5
THREADS_FACTOR_WINDOWS = 2.0
SERVER_SCALING_FLOOR = 0.8
SERVER_SCALING_AT = [4, 8]
CPU_WALL_LIMIT = 1.3
LONGEST_CALL_MS = 20.0
REALWORLD_FACTOR = 1.5
# N threads' throughput over their floor's, at 4, 8 and every processor.
FLOOR_SHARE_LINUX = 0.9
FLOOR_SHARE_WINDOWS = 0.8
FLOOR_TARGET_AT = [4, 8]
NS_PER_MS = 1e6
# Wine counts a process's processor time in 10 ms ticks: a shorter run's
# CPU figure is mostly rounding.
WINE_CPU_FLOOR_NS = 200 * NS_PER_MS


def thread_counts(processors, quick=False, chosen=None):
    """The thread counts to run: those chosen, else the mode's and every processor."""
    if chosen:
        return sorted(set(chosen))
    return sorted(set((QUICK_THREAD_COUNTS if quick else THREAD_COUNTS) + [processors]))


def family_workloads(processors, quick=False, chosen=None):
    return [f"{family}-{n}" for family in FAMILIES for n in thread_counts(processors, quick, chosen)]


def split(workload):
    """(family, N) of a family workload, else None."""
    family, _, count = workload.rpartition("-")
    if family in FAMILIES and count.isdigit():
        return family, int(count)
    return None


def is_threaded(workload):
    return split(workload) is not None


def has_floor(workload):
    """A floor differs from the workload only when there are threads to serialise."""
    found = split(workload)
    return found is not None and found[1] > 1


def timed_workloads(workloads):
    return [w for w in workloads if is_threaded(w)]


def windows_steps(workload):
    key = workload if workload in WINDOWS_FULL_STEPS else (split(workload) or (None,))[0]
    return WINDOWS_FULL_STEPS.get(key)


def baseline(workload):
    """The workload whose one-thread run the ratios divide by."""
    family, _ = split(workload)
    return f"{family}-1"


def cpu_floor_ns(windows):
    return WINE_CPU_FLOOR_NS if windows else 0


def summarise_cpu(good, floor_ns=0):
    """The wall time of the runs, and processor-time figures of those that
    measured it and lasted at least floor_ns, for summarise."""
    figures = {}
    if good and all("elapsed_ns" in r for r in good):
        figures["elapsed_ns"] = statistics.median(int(r["elapsed_ns"]) for r in good)
    timed = [r for r in good if "cpu_ns" in r and int(r["elapsed_ns"]) > max(floor_ns, 0)]
    if timed:
        figures["cpu_per_op"] = statistics.median(int(r["cpu_ns"]) / int(r["operations"]) for r in timed)
        figures["cpu_wall"] = statistics.median(int(r["cpu_ns"]) / int(r["elapsed_ns"]) for r in timed)
    return figures


def summarise_latency(runs):
    good = [r for r in runs if "error" not in r and "lat_calls" in r]
    if not good:
        return None
    median = lambda key: statistics.median(float(r[key]) for r in good)
    return {"p50": median("lat_p50_ns"), "p99": median("lat_p99_ns"), "p999": median("lat_p999_ns"),
            "max": median("lat_max_ns"), "worst": max(float(r["lat_max_ns"]) for r in good),
            "runs": len(good)}


def _ratio_spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)} if values else None


def summarise_floors(results, floor_runs, latency_runs, floor_latency_runs, cpu_floor_ns=0):
    """{workload: {allocator: figures}} of each workload beside its floor:
    the throughput of the N threads over the floor's, run by run (the two
    runs of one repetition taking their turns together), its median and
    spread; CPU ÷ wall of each; the longest call of each in its worst run."""
    figures = {}
    for workload, per in floor_runs.items():
        for allocator, floors in per.items():
            crowd = results.get(workload, {}).get(allocator, [])
            pairs = [(t, f) for t, f in zip(crowd, floors) if "error" not in t and "error" not in f]
            one = {"share": _ratio_spread([float(f["ns_per_op"]) / float(t["ns_per_op"]) for t, f in pairs])}
            for name, runs in (("threads", [t for t, _ in pairs]), ("floor", [f for _, f in pairs])):
                timed = [r for r in runs if "cpu_ns" in r and int(r["elapsed_ns"]) > max(cpu_floor_ns, 0)]
                if timed:
                    one[f"cpu_wall_{name}"] = statistics.median(int(r["cpu_ns"]) / int(r["elapsed_ns"])
                                                                 for r in timed)
            for name, runs in (("threads", latency_runs), ("floor", floor_latency_runs)):
                found = summarise_latency(runs.get(workload, {}).get(allocator, []))
                if found:
                    one[f"longest_{name}"] = found["worst"]
            if one["share"] is None:
                one = {"error": (floors[0] if floors else {}).get("error", "no-run")}
            figures.setdefault(workload, {})[allocator] = one
    return figures


def fmt_ns(value):
    if value >= 1e6:
        return f"{value / NS_PER_MS:,.1f} ms"
    if value >= 1e3:
        return f"{value / 1e3:,.1f} µs"
    return f"{value:.0f} ns"


def _cell(summary, workload, allocator):
    s = summary.get(workload, {}).get(allocator)
    return None if s is None or "error" in s else s


def _matrix(workloads, allocators, cell):
    rows = ["| workload | " + " | ".join(allocators) + " |", "| --- |" + " ---: |" * len(allocators)]
    for workload in workloads:
        rows.append(f"| {workload} | " + " | ".join(cell(workload, a) for a in allocators) + " |")
    return "\n".join(rows)


def _ordered(workloads):
    """Each family by thread count."""
    return sorted((w for w in workloads if split(w)), key=lambda w: (FAMILIES.index(split(w)[0]), split(w)[1]))


def floor_section(floors, shown):
    """The lines of the comparison with the floors, or none."""
    rows = ["| workload | allocator | throughput ÷ floor's | CPU ÷ wall, threads / floor | "
            "longest call, threads / floor |", "| --- | --- | ---: | ---: | ---: |"]
    for workload in shown:
        for allocator, f in floors.get(workload, {}).items():
            if "error" in f:
                rows.append(f"| {workload} | {allocator} | failed: {f['error']} | | |")
                continue
            share = f["share"]
            cpu = " / ".join(f"{f[k]:.2f}" if k in f else "–" for k in ("cpu_wall_threads", "cpu_wall_floor"))
            longest = " / ".join(fmt_ns(f[k]) if k in f else "–" for k in ("longest_threads", "longest_floor"))
            rows.append(f"| {workload} | {allocator} | {share['median']:.2f} [{share['min']:.2f}–{share['max']:.2f}] "
                        f"| {cpu} | {longest} |")
    if len(rows) == 2:
        return []
    return ["### N threads beside their floor", "",
            "The floor is the same work over the same blocks on one thread, a step of each of the N threads in "
            "turn: the best a heap behind one lock can do. Throughput ÷ floor's is the floor's ns/op over the "
            "threads' (1: the threads lose nothing to taking turns), median [min–max] of the repetitions, each "
            "pairing the two runs of one turn. Longest call: the worst run's of the timed pass.", "",
            "\n".join(rows), ""]


def section(summary, latency, workloads, allocators, fmt_time, floors=None):
    """The report's Threads section, without its heading; empty when no
    multi-threaded workload ran."""
    shown = _ordered(timed_workloads(workloads))
    if not shown:
        return ""

    def wall(workload, allocator):
        s = _cell(summary, workload, allocator)
        if s is None:
            return "–"
        return f"{fmt_time(s['median'])} [{fmt_time(s['min'])}–{fmt_time(s['max'])}]"

    def cpu_per_op(workload, allocator):
        s = _cell(summary, workload, allocator)
        return fmt_time(s["cpu_per_op"]) if s and "cpu_per_op" in s else "–"

    def cpu_wall(workload, allocator):
        s = _cell(summary, workload, allocator)
        return f"{s['cpu_wall']:.2f}" if s and "cpu_wall" in s else "–"

    def throughput(workload, allocator):
        s = _cell(summary, workload, allocator)
        return f"{1e3 / s['median']:,.1f}" if s else "–"

    def scaling(workload, allocator):
        s, base = _cell(summary, workload, allocator), _cell(summary, baseline(workload), allocator)
        return f"{base['median'] / s['median']:.2f}" if s and base else "–"

    parts = [
        "Every thread does the same fixed work, so a run on N threads does N times the work of one; "
        "ns/op is the wall time of all threads together over all their operations (lower is better). "
        "CPU is the process's user plus system time over the same span. Median [min–max] of the runs.",
        "",
        "### ns per operation, all threads together",
        "",
        _matrix(shown, allocators, wall),
        "",
        "### CPU ns per operation",
        "",
        _matrix(shown, allocators, cpu_per_op),
        "",
        "### CPU ÷ wall",
        "",
        "1 is one busy processor; N threads that never wait can reach N.",
        "",
        _matrix(shown, allocators, cpu_wall),
        "",
        "### Million operations per second, all threads together",
        "",
        _matrix(shown, allocators, throughput),
        "",
        "### Throughput over the allocator's own 1-thread run",
        "",
        "The 1-thread run's ns/op over this one's; above 1, the threads together do more than one thread "
        "alone.",
        "",
        _matrix([w for w in shown if baseline(w) != w], allocators, scaling),
        "",
    ]
    parts += floor_section(floors or {}, shown)
    rows = ["| workload | allocator | p50 | p99 | p99.9 | max (median run) | max (worst run) |",
            "| --- | --- | ---: | ---: | ---: | ---: | ---: |"]
    for workload in shown:
        for allocator in LATENCY_ALLOCATORS:
            found = latency.get(workload, {}).get(allocator)
            if found:
                rows.append(f"| {workload} | {allocator} | " + " | ".join(
                    fmt_ns(found[k]) for k in ("p50", "p99", "p999", "max", "worst")) + " |")
    if len(rows) > 2:
        parts += ["### Latency of one call", "",
                  "Every allocation and release timed by the time-stamp counter into per-thread histograms "
                  "of four buckets per power of two (a percentile is its bucket's upper edge), in a pass "
                  "of its own after the runs above, whose times it does not enter.", "",
                  "\n".join(rows), ""]
    return "\n".join(parts)


def targets(summary, latency, workloads, windows, processors, fmt_time, floors=None):
    """Yields (target, vellum's figure, the bound, met)."""
    def vellum(workload, key="median"):
        s = _cell(summary, workload, "vellum")
        return None if s is None else s.get(key)

    factor = THREADS_FACTOR_WINDOWS if windows else THREADS_FACTOR_LINUX
    single = vellum(CHURN_BASELINE)
    for workload in CHURN_THREADS:
        mine = vellum(workload)
        if mine is not None and single is not None:
            yield (f"{workload}: ns/op ≤ {factor:g} × {CHURN_BASELINE}", f"{fmt_time(mine)} ns",
                   f"{fmt_time(factor * single)} ns", mine <= factor * single)
    one = vellum("server-1")
    for n in SERVER_SCALING_AT:
        mine = vellum(f"server-{n}")
        if mine is not None and one is not None:
            # Throughput at least the floor's share of one thread's: ns/op at most one's over it.
            yield (f"server-{n}: throughput ≥ {SERVER_SCALING_FLOOR:g} × server-1",
                   f"{1e3 / mine:,.1f} M ops/s", f"{SERVER_SCALING_FLOOR * 1e3 / one:,.1f} M ops/s",
                   mine <= one / SERVER_SCALING_FLOOR)
    yield from floor_targets(floors or {}, windows, processors)
    for group in FAMILIES:
        members = [w for w in workloads if split(w) and split(w)[0] == group and split(w)[1] > 1]
        ratios = [(vellum(w, "cpu_wall"), w) for w in members if vellum(w, "cpu_wall") is not None]
        if ratios:
            worst, where = max(ratios)
            yield (f"{group}, every N > 1: CPU ≤ {CPU_WALL_LIMIT:g} × wall", f"{worst:.2f} ({where})",
                   f"{CPU_WALL_LIMIT:.2f}", worst <= CPU_WALL_LIMIT)
    longest = [(found["worst"], w) for w, per in latency.items() for a, found in per.items()
               if a == "vellum" and found and has_floor(w)]
    if longest:
        worst, where = max(longest)
        yield (f"every threaded workload: longest call ≤ {LONGEST_CALL_MS:g} ms", f"{fmt_ns(worst)} ({where})",
               f"{LONGEST_CALL_MS:g} ms", worst <= LONGEST_CALL_MS * NS_PER_MS)
    one = vellum("realworld-1", "elapsed_ns")
    for n in sorted({2, processors}):
        mine = vellum(f"realworld-{n}", "elapsed_ns")
        if n > 1 and mine is not None and one is not None:
            bound = REALWORLD_FACTOR * n * one
            yield (f"realworld-{n}: time ≤ {REALWORLD_FACTOR:g} × {n} × realworld-1",
                   f"{mine / NS_PER_MS:,.1f} ms", f"{bound / NS_PER_MS:,.1f} ms", mine <= bound)


def floor_targets(floors, windows, processors):
    """At 4, 8 and every processor, the worst workload's throughput over its
    floor's, for VellumNew.dll and (under Wine) the redirect."""
    share = FLOOR_SHARE_WINDOWS if windows else FLOOR_SHARE_LINUX
    for allocator in ("vellum", "redirect") if windows else ("vellum",):
        for n in sorted(set(FLOOR_TARGET_AT + [processors])):
            found = [(f["share"]["median"], w) for w, per in floors.items() for a, f in per.items()
                     if a == allocator and "error" not in f and split(w)[1] == n]
            if found:
                worst, where = min(found)
                label = "" if allocator == "vellum" else f" ({allocator})"
                yield (f"every workload at {n} threads{label}: throughput ≥ {share:g} × floor",
                       f"{worst:.2f} ({where})", f"{share:g}", worst >= share)
