#!/usr/bin/env bash
# Runs a program built twice from one source, plainly and with the redirect
# DLL among its imports, and requires the same standard output from both;
# the redirected run also walks the heap at exit (VELLUM_CHECK_AT_EXIT=1).
#
#   same_output.sh WINE_RUN OBJDUMP WORK_DIR PLAIN_EXE REDIRECTED_EXE [ARGS...]
set -euo pipefail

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

run() {
    local name=$1
    shift
    if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        echo "same_output.sh: the $name run failed:" >&2
        tail -n 20 "$work/$name.err" >&2
        exit 1
    fi
    # Wine writes lines with CR LF; compare the text alone.
    sed -i 's/\r$//' "$work/$name.out"
}

run plain "$wine_run" "$plain" "$@"
[[ -s $work/plain.out ]] || { echo "same_output.sh: the plain run printed nothing" >&2; exit 1; }
run redirected env VELLUM_CHECK_AT_EXIT=1 "$wine_run" "$redirected" "$@"
if ! diff -u "$work/plain.out" "$work/redirected.out"; then
    echo "same_output.sh: the redirected output differs from the plain one" >&2
    exit 1
fi
cat "$work/redirected.err" >&2
echo "same_output.sh: $(wc -l <"$work/plain.out") lines, equal with and without the redirect"
