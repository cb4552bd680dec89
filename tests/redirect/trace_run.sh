#!/usr/bin/env bash
# Runs a program with VELLUM_TRACE naming a file per process and checks the
# trace it leaves with the trace checker.
#
#   trace_run.sh WINE_RUN WORK_DIR TRACE_CHECK_EXE MIN_ALLOCATIONS PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/capture.sh"

wine_run=$1 work=$2 checker=$3 minimum=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
VELLUM_TRACE="$work/trace-%p.bin" "$wine_run" "$@" >"$work/program.out"
trace=$(only_trace "$work")
"$wine_run" "$checker" "$trace" "$minimum"
