#!/usr/bin/env bash
# Runs a real program on its workload without and with the VellumNew preload
# library and checks that both runs print the same, exit alike, pass their
# own checks, and that the heap walk passes at exit (silently: a failed walk
# prints its finding and changes the exit status).
#
#   check.sh --cache DIR --preload LIB --work DIR [--trace-checker BIN] NAME SCALE
#
# With --trace-checker, a third run records an allocation trace
# (VELLUM_TRACE), which must be well formed and the output again the same.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
trace_checker=
while [[ $# -gt 2 ]]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --trace-checker) trace_checker=$2; shift 2 ;;
    *) echo "check.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
name=${1:?usage: check.sh --cache DIR --preload LIB --work DIR [--trace-checker BIN] NAME SCALE}
scale=${2:?}
: "${cache:?--cache is required}" "${preload:?--preload is required}" "${work:?--work is required}"

"$here/fetch.sh" "$cache"
root=$cache/root
mkdir -p "$work"
base=$work/$name-$scale

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run LABEL [VAR=VALUE...]: the program's stdout, stderr and exit status in
# $base.LABEL.{out,err,status}.
run() {
  local label=$1
  shift
  local status=0
  env "$@" "$here/run_program.sh" "$root" "$work" "$name" "$scale" \
    >"$base.$label.out" 2>"$base.$label.err" || status=$?
  echo "$status" >"$base.$label.status"
}

same_as_reference() {
  local label=$1
  cmp -s "$base.reference.status" "$base.$label.status" ||
    fail "$label: exit status $(cat "$base.$label.status"), without VellumNew $(cat "$base.reference.status")"
  if ! cmp -s "$base.reference.out" "$base.$label.out"; then
    fail "$label: output differs from the run without VellumNew:"
    diff "$base.reference.out" "$base.$label.out" | head -20 || true
  fi
}

run reference VELLUM_RUN_PRELOAD=
[[ $(cat "$base.reference.status") == 0 ]] || fail "reference run exited with $(cat "$base.reference.status")"
grep -q '^ok: ' "$base.reference.out" || fail "reference run printed no checks"
if grep '^FAIL: ' "$base.reference.out"; then
  fail "reference run failed its own checks"
fi

run vellum VELLUM_RUN_PRELOAD="$preload" VELLUM_CHECK_AT_EXIT=1
same_as_reference vellum
if ! cmp -s "$base.vellum.err" "$base.reference.err"; then
  fail "standard error differs from the run without VellumNew:"
  diff "$base.reference.err" "$base.vellum.err" | head -20 || true
fi

if [[ -n $trace_checker ]]; then
  trace=$base.trace
  run traced VELLUM_RUN_PRELOAD="$preload" VELLUM_TRACE="$trace"
  same_as_reference traced
  "$trace_checker" "$trace" 1000 || fail "malformed trace $trace"
  rm -f "$trace"
fi

checks=$(grep -c '^ok: ' "$base.reference.out" || true)
if [[ $failures -ne 0 ]]; then
  echo "$name (scale $scale): $failures failed"
  exit 1
fi
echo "$name (scale $scale): same output with and without VellumNew ($checks checks passed), heap check passed at exit"
