"""The address-space workloads of bench/run: how much of a 32-bit address
space a program gets back after releasing its blocks.

ceiling fills the space with a common mix until the first refused request,
releases a random half, probes the largest single block, refills until
refusal, releases everything and probes again. document-cycle builds a data
set of 300 MiB ten times (small blocks and mid-size blocks on alternate
turns), releasing it all and probing the largest block after each turn;
document-near does the same at three quarters of what a first fill of the
ceiling's mix reached in the same process. vellum_bench reports sizes in
bytes; the report gives MiB.

Each allocator runs in a process of its own, one at a time, for every host:
on Linux the i386 harness (4 GiB on a 64-bit kernel), under Wine the plain
harness (2 GiB) and the large-address-aware one, vellum_bench_laa (4 GiB);
the redirect row runs each under vellum-run.exe. The raw file keeps a line
per run, tagged with its host; a run of one platform replaces that
platform's lines and keeps the others', and the tables and the chart are
made from them all.

A refused request is an answer. A peer that dies is noted as "crashed"; a
probe request that killed the probing copy of the process (Linux probes in
a forked child) counts as refused and is marked with †. A failure is a
block whose stamps changed, or any crash or error of VellumNew's own rows:
bench/run then prints "address space: failure" and exits with 1 once the
report is written.
"""

import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import urllib.parse

import programs as windows_programs

WORKLOADS = ["ceiling", "document-cycle", "document-near"]
REPORT = "address-space.md"
RAW = "address-space-raw.txt"
CHART = "chart-address-space.png"
REPS_FULL = 3
REPS_QUICK = 1
OWN_ROWS = ("vellum", "preload", "redirect")
FAILURE = "address space: failure"
CORRUPTED = "corrupted-block"
BYTES_PER_MIB = 1024.0 * 1024.0
TURNS = 10
# Hosts: (name, harness program, what it has).
LINUX_HOSTS = [("linux", "vellum_bench", "i386 program on a 64-bit kernel, 4 GiB")]
WINDOWS_HOSTS = [("windows-plain", "vellum_bench", "plain 32-bit program under Wine, 2 GiB"),
                 ("windows-laa", "vellum_bench_laa", "large-address-aware program under Wine, 4 GiB")]
HOST_ORDER = [name for name, _, _ in LINUX_HOSTS + WINDOWS_HOSTS]
MODES = {"quick": "quick (fills capped at 32 MiB, data sets of 8 MiB: the figures mean nothing)",
         "full": "full (fills to the first refusal)"}
SNAPSHOT_PHASES = [("start", "at start"), ("full", "filled to refusal"), ("half", "half released"),
                   ("freed", "all released")]


def hosts(target):
    return WINDOWS_HOSTS if target.windows else LINUX_HOSTS


def parse_fields(line):
    return dict(field.split("=", 1) for field in line.split()[1:] if "=" in field)


def run_once(target, host, program, allocator, workload, quick):
    args = ["--allocator", allocator, "--workload", workload] + (["--quick"] if quick else [])
    env = target.environment(allocator, workload)
    if allocator == "redirect":
        command = target.command(windows_programs.LAUNCHER, windows_programs.windows_path(target.program(program)),
                                 *args)
    else:
        command = target.command(program, *args)
    # stderr goes to a file: a pipe stays open in Wine's helper processes,
    # which outlive the program by seconds.
    with tempfile.TemporaryFile(mode="w+") as errors:
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=errors, text=True)
        errors.seek(0)
        complaint = errors.read().strip()
    for line in done.stdout.splitlines():
        line = line.strip()
        if line.startswith("result "):
            # The host goes first, so that every raw line says where it ran.
            tagged = f"result host={host} " + line[len("result "):]
            return parse_fields(tagged), tagged
    # No result line: the process died before it could write one.
    code = done.returncode
    why = f"signal-{-code}" if code < 0 else f"exit-{code & 0xffffffff:#x}" if code > 255 else f"exit-{code}"
    tagged = f"result host={host} allocator={allocator} workload={workload} error=crashed crash={why}"
    if complaint:
        print(f"bench/run: {host} {allocator} {workload} died ({why}): {complaint[-500:]}", file=sys.stderr)
    return parse_fields(tagged), tagged


def measure(target, allocators, workloads, reps, quick):
    """Returns the raw lines of every run, the allocators taking turns one
    process at a time, their order rotating from one repetition to the next."""
    lines = []
    for host, program, _ in hosts(target):
        if not os.path.exists(target.program(program)):
            print(f"bench/run: {target.program(program)} is missing: host {host} skipped", file=sys.stderr)
            continue
        for workload in workloads:
            for rep in range(reps):
                turn = rep % len(allocators)
                for allocator in allocators[turn:] + allocators[:turn]:
                    _, line = run_once(target, host, program, allocator, workload, quick)
                    lines.append(line)
            print(f"bench/run: {host} {workload} done", file=sys.stderr)
    return lines


def failures(lines):
    """The runs that fail the workload: a changed stamp anywhere, any error
    or crash of VellumNew's own rows."""
    found = []
    for line in lines:
        fields = parse_fields(line)
        error = fields.get("error")
        if error and (error == CORRUPTED or fields.get("allocator") in OWN_ROWS):
            found.append(line)
    return found


def merge(out_dir, target, new_lines, header):
    """The raw file with this platform's lines replaced by new_lines."""
    path = os.path.join(out_dir, RAW)
    mine = {name for name, _, _ in hosts(target)}
    kept = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and parse_fields(line).get("host") not in mine:
                    kept.append(line)
    lines = kept + header + new_lines
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines


def mib(value):
    return float(value) / BYTES_PER_MIB


def spread(values, fmt="{:.1f}"):
    if not values:
        return "–"
    middle = fmt.format(statistics.median(values))
    if len(values) == 1 or min(values) == max(values):
        return middle
    return f"{middle} ({fmt.format(min(values))}–{fmt.format(max(values))})"


class Cell:
    """A figure over the repetitions of one allocator on one host."""

    def __init__(self, runs, extract, fmt="{:.1f}", crash_key=None):
        good = [r for r in runs if "error" not in r]
        self.values = [v for v in (extract(r) for r in good) if v is not None]
        self.crashed = sum(1 for r in runs if r.get("error") == "crashed")
        self.errors = sorted({r["error"] for r in runs if "error" in r and r["error"] != "crashed"})
        self.probe_crashed = crash_key is not None and any(crash_key in r for r in good)
        self.fmt = fmt

    def text(self):
        if not self.values:
            if self.crashed:
                return "crashed"
            return "failed: " + ", ".join(self.errors) if self.errors else "–"
        text = spread(self.values, self.fmt) + ("†" if self.probe_crashed else "")
        notes = []
        if self.crashed:
            notes.append(f"{self.crashed} crashed")
        if self.errors:
            notes.append("failed: " + ", ".join(self.errors))
        return text + (f" [{'; '.join(notes)}]" if notes else "")

    def median(self):
        return statistics.median(self.values) if self.values else None


def field_mib(key):
    return lambda r: mib(r[key]) if key in r else None


def ratio(top, bottom):
    return lambda r: float(r[top]) / float(r[bottom]) if top in r and bottom in r and float(r[bottom]) else None


def refill_share(r):
    if "refill" not in r or not float(r.get("half_freed", 0)):
        return None
    return 100.0 * float(r["refill"]) / float(r["half_freed"])


def runs_of(lines, host, workload, allocator):
    runs = []
    for line in lines:
        if not line.startswith("result "):
            continue
        f = parse_fields(line)
        if f.get("host") == host and f.get("workload") == workload and f.get("allocator") == allocator:
            runs.append(f)
    return runs


def allocators_of(lines, host):
    names = []
    for line in lines:
        f = parse_fields(line)
        if line.startswith("result ") and f.get("host") == host and f["allocator"] not in names:
            names.append(f["allocator"])
    return names


MAIN_COLUMNS = [
    # (title, workload, extract, format, probe crash key)
    ("live at first refusal", "ceiling", field_mib("fill_live"), "{:.0f}", None),
    ("largest, half released", "ceiling", field_mib("half_largest"), "{:.1f}", "half_largest_crashed"),
    ("refill, % of released", "ceiling", refill_share, "{:.0f}", None),
    ("largest, all released", "ceiling", field_mib("all_largest"), "{:.1f}", "all_largest_crashed"),
    ("document: largest, turn 1", "document-cycle", field_mib("turn1_largest"), "{:.1f}", "turn1_largest_crashed"),
    ("turn 10", "document-cycle", field_mib(f"turn{TURNS}_largest"), "{:.1f}", f"turn{TURNS}_largest_crashed"),
    ("turn 10 ÷ 1", "document-cycle", ratio(f"turn{TURNS}_largest", "turn1_largest"), "{:.2f}", None),
    ("near limit: data set", "document-near", field_mib("target"), "{:.0f}", None),
    ("largest, turn 1", "document-near", field_mib("turn1_largest"), "{:.1f}", "turn1_largest_crashed"),
    ("turn 10", "document-near", field_mib(f"turn{TURNS}_largest"), "{:.1f}", f"turn{TURNS}_largest_crashed"),
    ("turn 10 ÷ 1", "document-near", ratio(f"turn{TURNS}_largest", "turn1_largest"), "{:.2f}", None),
]


def main_table(lines, host):
    rows = ["| allocator | " + " | ".join(title for title, *_ in MAIN_COLUMNS) + " |",
            "| --- |" + " ---: |" * len(MAIN_COLUMNS)]
    for allocator in allocators_of(lines, host):
        cells = [Cell(runs_of(lines, host, workload, allocator), extract, fmt, crash).text()
                 for _, workload, extract, fmt, crash in MAIN_COLUMNS]
        rows.append(f"| {allocator} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def turns_table(lines, host, workload):
    """Live MiB built and largest block after release at every turn, medians."""
    rows = ["| allocator | " + " | ".join(f"turn {t}" for t in range(1, TURNS + 1)) + " |",
            "| --- |" + " ---: |" * TURNS]
    for allocator in allocators_of(lines, host):
        runs = runs_of(lines, host, workload, allocator)
        cells = []
        for turn in range(1, TURNS + 1):
            live = Cell(runs, field_mib(f"turn{turn}_live"), "{:.0f}").median()
            largest = Cell(runs, field_mib(f"turn{turn}_largest"), "{:.0f}").median()
            refused = any(r.get(f"turn{turn}_live_refused") == "1" for r in runs if "error" not in r)
            cells.append("–" if live is None else f"{live:.0f}{'*' if refused else ''} / {largest:.0f}")
        rows.append(f"| {allocator} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def snapshot_table(lines, host):
    """The ceiling's address space as the system reports it, medians over the runs."""
    rows = ["| allocator | phase | free MiB | largest free range MiB | free ranges ≥ 64 KiB | committed MiB |",
            "| --- | --- | ---: | ---: | ---: | ---: |"]
    for allocator in allocators_of(lines, host):
        runs = runs_of(lines, host, "ceiling", allocator)
        for phase, title in SNAPSHOT_PHASES:
            free = Cell(runs, field_mib(f"as_{phase}_free")).median()
            if free is None:
                continue
            largest = Cell(runs, field_mib(f"as_{phase}_largest_free")).median()
            ranges = Cell(runs, lambda r, p=phase: float(r[f"as_{p}_ranges"]) if f"as_{p}_ranges" in r else None)
            committed = Cell(runs, field_mib(f"as_{phase}_committed")).median()
            rows.append(f"| {allocator} | {title} | {free:.0f} | {largest:.0f} | {ranges.median():.0f} | "
                        f"{committed:.0f} |")
    return "\n".join(rows)


def run_headers(lines):
    return {parse_fields(l)["host"]: l for l in lines if l.startswith("run ")}


def report(lines):
    headers = run_headers(lines)
    present = [h for h in HOST_ORDER if any(parse_fields(l).get("host") == h for l in lines
                                            if l.startswith("result "))]
    described = dict((name, what) for name, _, what in LINUX_HOSTS + WINDOWS_HOSTS)
    parts = [
        "# Benchmarks: the address-space ceiling",
        "",
        "How much of a 32-bit address space a program gets back after releasing its blocks "
        "(`bench/run --only address-space`; bench/address_space.py says what each workload does). "
        "Sizes in MiB; each cell is the median over the runs with the minimum and maximum in brackets. "
        "The largest block is a binary search on the request's size, each granted block released at once; "
        "a peer that refuses above PTRDIFF_MAX answers 2048.0. † : a probe request killed the probing copy "
        "of the process and counted as refused; \"crashed\": the whole process died.",
        "",
        "- **ceiling**: blocks of a common mix (70 % 16–256 bytes, 25 % up to 4 KiB, 4.5 % up to 256 KiB, "
        "0.5 % buffers of 1–16 MiB, each stamped at both ends and checked before release) until the first "
        "refused request; a random half released; the largest block; a refill until refusal (as a share of "
        "what was released); everything released; the largest block again.",
        "- **document cycle**: ten turns of building a 300 MiB data set (odd turns 64–1024-byte blocks, even "
        "turns 1–64 KiB), releasing all of it and probing the largest block.",
        "- **near limit**: the same turns with a data set of 75 % of what a first fill of the ceiling's mix "
        "reached in the same process.",
        "",
        "The harness's own tables take address space too, the same for every allocator of a host: 8 MiB in "
        "the ceiling, 5 MiB in the document cycle, 48 MiB in the near-limit cycle (sized for a 4 GiB space, "
        "taken before the first fill), their pages touched only as used. On Linux the largest-block probe runs "
        "in a forked copy of the process, so that a peer that dies on a huge request does not take the run "
        "with it; under Wine it runs in the process itself.",
        "",
    ]
    for host in present:
        header = parse_fields(headers[host]) if host in headers else {}
        parts += [f"## {host}: {described.get(host, host)}", ""]
        if header:
            mode = MODES.get(header.get("mode"), header.get("mode", "?"))
            parts += [f"Run {header.get('date', '?').replace('T', ' ')}, {mode}, {header.get('reps', '?')} "
                      f"run(s) of each. Machine: {urllib.parse.unquote(header.get('machine', '?'))}.", ""]
        parts += [main_table(lines, host), "",
                  "Every turn, medians: MiB built / largest block after release (* : a request was refused "
                  "before the data set was complete).", "",
                  "Document cycle:", "", turns_table(lines, host, "document-cycle"), "",
                  "Near the limit:", "", turns_table(lines, host, "document-near"), "",
                  "The ceiling's address space as the system reports it (Linux: the gaps between the mappings of "
                  "/proc/self/maps above vm.mmap_min_addr, committed = resident; Windows: a VirtualQuery walk, "
                  "committed = MEM_COMMIT regions; Wine shows much of a plain program's space as reserved, not "
                  "free, though its heap may still use it):", "",
                  snapshot_table(lines, host), ""]
    return "\n".join(parts)


def write_chart(lines, out_dir, bench_dir):
    if not shutil.which("gnuplot"):
        print("bench/run: gnuplot is not installed: no address-space chart", file=sys.stderr)
        return None
    data = os.path.join(out_dir, "chart-address-space.dat")
    with open(data, "w") as out:
        for host in HOST_ORDER:
            for allocator in allocators_of(lines, host):
                def median(workload, extract):
                    value = Cell(runs_of(lines, host, workload, allocator), extract).median()
                    return "NaN" if value is None else f"{value:.4f}"
                out.write(f"\"{host} {allocator}\" {median('ceiling', field_mib('half_largest'))} "
                          f"{median('ceiling', field_mib('all_largest'))} "
                          f"{median('document-cycle', ratio(f'turn{TURNS}_largest', 'turn1_largest'))} "
                          f"{median('document-near', ratio(f'turn{TURNS}_largest', 'turn1_largest'))} "
                          f"{median('document-cycle', field_mib(f'turn{TURNS}_largest'))} "
                          f"{median('document-near', field_mib(f'turn{TURNS}_largest'))}\n")
    png = os.path.join(out_dir, CHART)
    subprocess.run(["gnuplot", "-e", f"data='{data}'; output='{png}'",
                    os.path.join(bench_dir, "chart_address_space.gp")], check=True)
    os.remove(data)
    return png


def run(target, allocators, workloads, reps, quick, out_dir, machine, bench_dir, no_chart=False):
    """Measures, merges into the raw file, writes the report and the chart;
    returns the failures of this run's lines."""
    chosen = [a for a in allocators if a != "before"]
    stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H:%M")
    mode = "quick" if quick else "full"
    new_lines = measure(target, chosen, workloads, reps, quick)
    header = [f"run host={host} date={stamp} mode={mode} reps={reps} machine={urllib.parse.quote(machine)}"
              for host, _, _ in hosts(target)]
    lines = merge(out_dir, target, new_lines, header)
    body = report(lines)
    with open(os.path.join(out_dir, REPORT), "w") as f:
        f.write(body)
    if not no_chart:
        write_chart(lines, out_dir, bench_dir)
    found = failures(new_lines)
    for line in found:
        print(f"bench/run: {FAILURE}: {line}", file=sys.stderr)
    return body, found
