#!/usr/bin/env bash
# Runs each host built on msvcrt's malloc on its short workload, alone and
# under the launcher with the redirect library beside it, and requires the
# same output. The launcher ends with a code of its own unless the library
# loaded, so a clean exit also proves that it did.
#
#   check_hosts.sh WINE_RUN LAUNCHER WORK_DIR HOST_EXE...
set -uo pipefail

wine_run=$1 launcher=$2 work=$3
shift 3
rm -rf "$work" && mkdir -p "$work"
unset VELLUM_REDIRECT_DLL
failures=0

for program in "$@"; do
    name=$(basename "$program" .exe)
    "$wine_run" "$program" 1 >"$work/$name.alone" 2>"$work/$name.alone.err"
    alone=$?
    "$wine_run" "$launcher" "$program" 1 >"$work/$name.redirected" 2>"$work/$name.redirected.err"
    redirected=$?
    if [[ $alone -ne 0 || $redirected -ne 0 ]]; then
        echo "FAIL: $name: exit status $alone alone, $redirected under the launcher:" >&2
        tail -n 5 "$work/$name.redirected.err" >&2
        failures=$((failures + 1))
    elif [[ ! -s $work/$name.alone ]] || ! cmp -s "$work/$name.alone" "$work/$name.redirected"; then
        echo "FAIL: $name: output under the launcher differs:" >&2
        diff "$work/$name.alone" "$work/$name.redirected" | head -n 20 >&2
        failures=$((failures + 1))
    else
        echo "$name: $(wc -l <"$work/$name.alone") lines, the same under the launcher"
    fi
done
[[ $failures -eq 0 ]]
