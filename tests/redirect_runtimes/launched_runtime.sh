#!/usr/bin/env bash
# Runs an unmodified program plainly and under vellum-run.exe and requires
# the same standard output and the same exit code (0). The launched run walks
# the heap at exit (VELLUM_CHECK_AT_EXIT=1) and records a trace, whose
# summary must match a pattern: the runtimes it says were diverted or left
# alone.
#
#   launched_runtime.sh WINE_RUN LAUNCHER TRACE_CHECK WORK_DIR TRACE_PATTERN PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/../redirect/capture.sh"

wine_run=$1 launcher=$2 checker=$3 work=$4 pattern=$5
shift 5
trace=$(plain_and_launched "$work" "$wine_run" "$launcher" "$@")
cat "$work/launched.err" >&2
summary=$("$wine_run" "$checker" "$trace" 1 | tr -d '\r')
echo "$summary"
if ! grep -E -- "$pattern" <<<"$summary" >/dev/null; then
    echo "launched_runtime.sh: the trace's summary does not match '$pattern'" >&2
    exit 1
fi
echo "launched_runtime.sh: $(wc -l <"$work/plain.out") lines, equal with and without the launcher"
