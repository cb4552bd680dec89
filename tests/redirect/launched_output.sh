#!/usr/bin/env bash
# Runs an unmodified program plainly and under vellum-run.exe, which loads
# the redirect DLL into it before its code runs, and requires the same
# standard output. The launched run walks the heap at exit
# (VELLUM_CHECK_AT_EXIT=1) and records a trace, whose allocations show that
# the redirect's heap served the program.
#
#   launched_output.sh WINE_RUN LAUNCHER TRACE_CHECK MIN_ALLOCATIONS WORK_DIR PROGRAM [ARGS...]
set -euo pipefail

wine_run=$1 launcher=$2 checker=$3 minimum=$4 work=$5
shift 5
rm -rf "$work"
mkdir -p "$work"

run() {
    local name=$1
    shift
    if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        echo "launched_output.sh: the $name run failed:" >&2
        tail -n 20 "$work/$name.err" >&2
        exit 1
    fi
    # Wine writes lines with CR LF; compare the text alone.
    sed -i 's/\r$//' "$work/$name.out"
}

run plain "$wine_run" "$@"
[[ -s $work/plain.out ]] || { echo "launched_output.sh: the plain run printed nothing" >&2; exit 1; }
run launched env VELLUM_CHECK_AT_EXIT=1 VELLUM_TRACE="$work/trace-%p.bin" "$wine_run" "$launcher" "$@"
if ! diff -u "$work/plain.out" "$work/launched.out"; then
    echo "launched_output.sh: the output under the launcher differs from the plain one" >&2
    exit 1
fi
traces=("$work"/trace-*.bin)
if [[ ${#traces[@]} -ne 1 || ! -s ${traces[0]} ]]; then
    echo "launched_output.sh: expected one trace file, found: ${traces[*]}" >&2
    exit 1
fi
"$wine_run" "$checker" "${traces[0]}" "$minimum"
echo "launched_output.sh: $(wc -l <"$work/plain.out") lines, equal with and without the launcher"
