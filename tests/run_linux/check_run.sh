#!/usr/bin/env bash
# vellum-run as a user meets it: programs it runs on the heap (the
# statistics record and the trace prove it), their exit status, and every
# refusal with its message and exit code.
# Usage: check_run.sh LAUNCHER PROBE STATIC_PROBE|none WORK_DIR
set -uo pipefail
launcher=$1 probe=$2 static_probe=$3 work=$4
library_dir=$(cd "$(dirname "$launcher")/../preload" && pwd)
failures=0

rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect NAME CODE PATTERN COMMAND...: COMMAND ends with CODE and its output
# (both streams) matches the extended regular expression PATTERN.
expect() {
    local name=$1 code=$2 pattern=$3 output status
    shift 3
    output=$("$@" 2>&1)
    status=$?
    [ "$status" -eq "$code" ] || fail "$name: exit code $status, expected $code; output: $output"
    grep -Eq -- "$pattern" <<<"$output" || fail "$name: output does not match /$pattern/: $output"
}

# Scripts and files that are no programs.
printf '#!%s interpreter-argument\n' "$probe" >probe_script && chmod +x probe_script
mkdir -p path_folder && cp "$probe" path_folder/vellum_probe
printf '#!/usr/bin/env vellum_probe\n' >env_script && chmod +x env_script
printf '#!/bin/sh\necho the shell ran\n' >shell_script && chmod +x shell_script
printf '#!\n' >empty_script && chmod +x empty_script
printf 'just text\n' >text_file && chmod +x text_file
cp "$probe" not_executable && chmod -x not_executable
sixty_four=$(command -v touch)

# A launcher without its library beside it, and one whose library's path
# LD_PRELOAD cannot carry.
mkdir -p alone/bin && cp "$launcher" alone/bin/
mkdir -p "with space/bin" "with space/lib"
cp "$launcher" "with space/bin/" && cp "$library_dir/libVellumNew-malloc.so.1" "with space/lib/"

on_heap='heap: VellumNew, [1-9][0-9]* bytes in use'
expect usage 122 'usage: vellum-run PROGRAM' "$launcher"
expect help 0 'Exit codes of its own' "$launcher" --help
expect missing_on_path 127 'no-such-program-here: program not found \(searched PATH\)' \
    "$launcher" no-such-program-here
expect missing_path 127 '\./nothing: program not found$' "$launcher" ./nothing
expect sixty_four_bit 126 'a 64-bit program cannot load the i386 library libVellumNew-malloc.so.1' \
    "$launcher" "$sixty_four" "$work/marker"
[ ! -e "$work/marker" ] || fail "sixty_four_bit: the 64-bit program ran"
[ "$static_probe" = none ] ||
    expect static 126 'without a dynamic loader .*which no preload library can reach' "$launcher" "$static_probe"
expect text_file 126 'neither an ELF program nor a script' "$launcher" ./text_file
expect not_executable 126 'not_executable: cannot be run \(Permission denied\)' "$launcher" ./not_executable
expect shell_script 121 'shell_script: its interpreter /bin/sh is a 64-bit program' "$launcher" ./shell_script
expect empty_script 121 'names no interpreter' "$launcher" ./empty_script
expect no_library 125 "library not found: libVellumNew-malloc.so.1 \(looked in .*alone/bin/\.\./lib" \
    alone/bin/vellum-run "$probe"
expect library_path_with_space 125 'LD_PRELOAD cannot name a path with a space or a colon' \
    "with space/bin/vellum-run" "$probe"

# A program on the heap: the statistics call answers, the library comes
# first in LD_PRELOAD before what was there, the arguments arrive exactly.
expect on_heap 0 "$on_heap" "$launcher" "$probe"
[ "$("$probe")" = "$(printf 'heap: not VellumNew\nLD_PRELOAD=(unset)')" ] ||
    fail "the probe reports VellumNew's heap without the launcher"
output=$(LD_PRELOAD=/nonexistent/other.so "$launcher" "$probe" 'two words' '' '*' 2>/dev/null)
expected=$(printf '%s\n' "LD_PRELOAD=$library_dir/libVellumNew-malloc.so.1:/nonexistent/other.so" \
    'argument 1: [two words]' 'argument 2: []' 'argument 3: [*]')
[ "$(sed 1d <<<"$output")" = "$expected" ] || fail "arguments and LD_PRELOAD: $output"
# By name on PATH too; the trace file holds allocation records.
PATH="$work/path_folder:$PATH" VELLUM_TRACE="$work/trace" "$launcher" vellum_probe >/dev/null ||
    fail "vellum_probe on PATH did not run"
[ "$(head -c 8 "$work/trace" 2>/dev/null)" = VNTRACE1 ] && [ "$(stat -c %s "$work/trace")" -gt 1000 ] ||
    fail "no trace of the program's allocations"

# Scripts whose interpreter is 32-bit run on the heap, directly and through env.
output=$("$launcher" ./probe_script last 2>&1)
grep -q "$on_heap" <<<"$output" && grep -qF 'argument 1: [interpreter-argument]' <<<"$output" &&
    grep -qF 'argument 2: [./probe_script]' <<<"$output" && grep -qF 'argument 3: [last]' <<<"$output" ||
    fail "a script with a 32-bit interpreter: $output"
output=$(PATH="$work/path_folder:$PATH" "$launcher" ./env_script 2>&1)
grep -q "$on_heap" <<<"$output" && grep -qF 'argument 1: [./env_script]' <<<"$output" ||
    fail "a script through env: $output"

# The exit status is the program's, a death by signal as a shell shows it.
"$launcher" "$probe" exit=42 >/dev/null
[ $? -eq 42 ] || fail "exit code 42 not passed through"
"$launcher" "$probe" exit=0 >/dev/null || fail "exit code 0 not passed through"
"$launcher" "$probe" signal=15 >/dev/null
[ $? -eq 143 ] || fail "a death by SIGTERM is not status 143"

[ $failures -eq 0 ] || exit 1
echo "vellum-run: every case passed"
