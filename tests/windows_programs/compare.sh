#!/usr/bin/env bash
# Runs the three builds of one host on its short workload and requires the
# same output from each, the msvcrt build's being the reference. Also checks
# that only the vellum build imports VellumNew.dll.
#
#   compare.sh WINE_RUN OBJDUMP WORK_DIR VELLUM_EXE MSVCRT_EXE PROCESS_HEAP_EXE
set -euo pipefail

wine_run=$1 objdump=$2 work=$3
vellum=$4 msvcrt=$5 process_heap=$6
mkdir -p "$work"

# grep -q would stop reading early and fail objdump with SIGPIPE under pipefail.
imports_dll() { "$objdump" -p "$1" | grep -i "DLL Name: VellumNew.dll" >/dev/null; }
imports_dll "$vellum" || { echo "compare.sh: $vellum does not import VellumNew.dll" >&2; exit 1; }
for program in "$msvcrt" "$process_heap"; do
    if imports_dll "$program"; then
        echo "compare.sh: $program imports VellumNew.dll" >&2
        exit 1
    fi
done

run() {
    local name=$1 program=$2
    if ! "$wine_run" "$program" 1 >"$work/$name.out" 2>"$work/$name.err"; then
        echo "compare.sh: $name build failed:" >&2
        tail -n 20 "$work/$name.err" >&2
        exit 1
    fi
    # Wine writes lines with CR LF; compare the text alone.
    sed -i 's/\r$//' "$work/$name.out"
    echo "$name: $(grep '^time_s' "$work/$name.err" | tr -d '\r')"
}

run msvcrt "$msvcrt"
[[ -s $work/msvcrt.out ]] || { echo "compare.sh: the msvcrt build printed nothing" >&2; exit 1; }
run vellum "$vellum"
run process-heap "$process_heap"
status=0
for name in vellum process-heap; do
    if ! diff -u "$work/msvcrt.out" "$work/$name.out" >"$work/$name.diff"; then
        echo "compare.sh: the $name build's output differs from msvcrt's:" >&2
        head -n 40 "$work/$name.diff" >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "compare.sh: $(wc -l <"$work/msvcrt.out") lines, equal on every heap"
exit $status
