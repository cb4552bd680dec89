#!/usr/bin/env bash
# Runs a program built twice from one source, plainly and with the redirect
# DLL among its imports, and requires the same standard output from both;
# the redirected run also walks the heap at exit (VELLUM_CHECK_AT_EXIT=1).
#
#   same_output.sh WINE_RUN OBJDUMP WORK_DIR PLAIN_EXE REDIRECTED_EXE [ARGS...]
set -euo pipefail
. "$(dirname "$0")/capture.sh"

wine_run=$1 objdump=$2 work=$3 plain=$4 redirected=$5
shift 5
mkdir -p "$work"

# grep -q would stop reading early and fail objdump with SIGPIPE under pipefail.
imports_redirect() { "$objdump" -p "$1" | grep -i "DLL Name: VellumNew-redirect.dll" >/dev/null; }
imports_redirect "$redirected" || { echo "same_output.sh: $redirected does not import the redirect" >&2; exit 1; }
if imports_redirect "$plain"; then
    echo "same_output.sh: $plain imports the redirect" >&2
    exit 1
fi

capture "$work" plain "$wine_run" "$plain" "$@"
capture "$work" redirected env VELLUM_CHECK_AT_EXIT=1 "$wine_run" "$redirected" "$@"
same_text "$work" plain redirected
cat "$work/redirected.err" >&2
echo "same_output.sh: $(wc -l <"$work/plain.out") lines, equal with and without the redirect"
