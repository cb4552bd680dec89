#!/usr/bin/env bash
# Runs a program and requires its exit code and, on standard error, a line
# that matches a pattern ("-" requires an empty standard error).
#
#   expect_run.sh EXIT_CODE PATTERN COMMAND [ARGS...]
set -uo pipefail

expected=$1 pattern=$2
shift 2
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$@" 2>"$errors"
status=$?
sed -i 's/\r$//' "$errors"
if [[ $status -ne $expected ]]; then
    echo "expect_run.sh: exit code $status, expected $expected" >&2
    cat "$errors" >&2
    exit 1
fi
if [[ $pattern == - ]]; then
    if [[ -s $errors ]]; then
        echo "expect_run.sh: standard error is not empty:" >&2
        cat "$errors" >&2
        exit 1
    fi
elif ! grep -E -- "$pattern" "$errors" >/dev/null; then
    echo "expect_run.sh: no line on standard error matches '$pattern':" >&2
    cat "$errors" >&2
    exit 1
fi
echo "expect_run.sh: exit code $status as expected"
