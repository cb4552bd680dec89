#!/usr/bin/env bash
# Runs an unmodified program plainly and under vellum-run.exe, which loads
# the redirect DLL into it before its code runs, and requires the same
# standard output. The launched run walks the heap at exit
# (VELLUM_CHECK_AT_EXIT=1) and records a trace, whose allocations show that
# the redirect's heap served the program.
#
#   launched_output.sh WINE_RUN LAUNCHER TRACE_CHECK MIN_ALLOCATIONS WORK_DIR PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/capture.sh"

wine_run=$1 launcher=$2 checker=$3 minimum=$4 work=$5
shift 5
trace=$(plain_and_launched "$work" "$wine_run" "$launcher" "$@")
"$wine_run" "$checker" "$trace" "$minimum"
echo "launched_output.sh: $(wc -l <"$work/plain.out") lines, equal with and without the launcher"
