#!/usr/bin/env bash
# Checks vellum-run.exe under Wine, one group of behaviours per call, with
# the probe library standing in for the redirect library.
#
#   check_run.sh GROUP WINE_RUN OBJDUMP LAUNCHER PROBE DRIVER LIBRARY REFUSING_LIBRARY WORK_DIR
set -uo pipefail
. "$(dirname "$0")/images.sh"

group=$1 wine_run=$2 objdump=$3 launcher=$4 probe=$5 driver=$6 library=$7 refusing=$8 work=$9
rm -rf "$work" && mkdir -p "$work"
failures=0

# Wine maps the Unix root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export VELLUM_REDIRECT_DLL
VELLUM_REDIRECT_DLL=$(winpath "$library")

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs the launcher; sets status, out (CR LF made LF) and err.
launch() {
    "$wine_run" "$launcher" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}

expect_status() {
    local want=$1 what=$2
    [[ $status -eq $want ]] || fail "$what: exit status $status, expected $want; stderr: $err"
}

expect_stderr() {
    local pattern=$1 what=$2
    grep -q -- "$pattern" <<<"$err" || fail "$what: stderr lacks '$pattern': $err"
}

# What the probe prints for "args ARG...", with the library in the given state.
expected_arguments() {
    local state=$1
    shift
    printf 'library: %s\ncount: %d\n' "$state" $#
    local argument
    for argument in "$@"; do printf '[%s]\n' "${argument//$'\t'/'\u{0009}'}"; done
}

# One argument list: straight to the probe (so that Wine's own quoting is
# known to be right) and through the launcher, which must add the library
# and change nothing else.
check_arguments() {
    local name=$1
    shift
    local direct
    direct=$("$wine_run" "$probe" args "$@" 2>&1 | tr -d '\r')
    [[ $direct == "$(expected_arguments not-loaded "$@")" ]] || fail "$name: Wine alone changed them: $direct"
    launch "$probe" args "$@"
    expect_status 0 "$name"
    [[ $out == "$(expected_arguments before-main "$@")" ]] ||
        fail "$name: through the launcher: $(diff <(expected_arguments before-main "$@") <(echo "$out"))"
}

group_arguments() {
    check_arguments none
    check_arguments plain one two three
    check_arguments spaces "with space" "  leading" "trailing  " "$(printf 'a\tb')" " "
    check_arguments quotes 'say "hi"' '"' '""' 'a"b"c' '"quoted whole"'
    check_arguments backslashes 'C:\dir\' 'a\\b' '\"' 'end\\' '\\"x\\"' '\' '\\\' 'C:\a b\'
    check_arguments empty '' x '' '' y ''
    check_arguments specials '*' '?.txt' '&|<>^' '%PATH%' "it's" '(a)' ';,='
    check_arguments long "$(printf 'word %.0s' {1..1500})" "$(printf '\\%.0s' {1..300})"
    # Outside ASCII: UTF-8 for Wine, UTF-16 to the program, escaped by the probe.
    LC_ALL=C.UTF-8 launch "$probe" args 'café' '中文 "x"'
    [[ $out == $'library: before-main\ncount: 2\n[caf\\u{00e9}]\n[\\u{4e2d}\\u{6587} "x"]' ]] ||
        fail "outside ASCII: $out"
}

# The full 32-bit exit code, through the driver, since Wine gives the shell
# only the low eight bits.
group_exit_codes() {
    local code result
    for code in 0 3 255 256 65535 2147483647 3221225477 4294967295; do
        result=$("$wine_run" "$driver" run "$(winpath "$launcher")" "$(winpath "$probe")" exit "$code" | tr -d '\r')
        [[ $result == "exit_code=$code"$'\n'"left_running=0" ]] || fail "exit $code: $result"
    done
    launch "$probe" exit 3
    expect_status 3 "exit 3 seen by the shell"
}

group_standard_handles() {
    # Bytes as they are, lines without CR, a line without its end, and more
    # than one pipe buffer's worth.
    {
        printf 'first line\nsecond\r\nno end'
        seq 1 20000
    } >"$work/input"
    "$wine_run" "$launcher" "$probe" echo <"$work/input" >"$work/output" 2>"$work/errors"
    status=$?
    [[ $status -eq 0 ]] || fail "echo: exit status $status: $(cat "$work/errors")"
    cmp -s "$work/input" "$work/output" || fail "echo: standard output differs from standard input"
    grep -q "probe: standard error" "$work/errors" || fail "echo: standard error lost: $(cat "$work/errors")"
}

# Refused before the program starts, or after: either way main never runs
# (the probe would create the marker) and nothing is left running.
group_refusals() {
    launch "$work/nonesuch.exe" args
    expect_status 127 "missing program with a path"
    expect_stderr "program not found" "missing program with a path"
    launch nonesuch_program_name args
    expect_status 127 "missing program on PATH"

    echo "not a program" >"$work/text.exe"
    launch "$work/text.exe"
    expect_status 126 "text file"
    expect_stderr "no PE header" "text file"

    write_pe32_plus "$work/wide.exe"
    launch "$work/wide.exe"
    expect_status 126 "PE32+ image"
    expect_stderr "64-bit PE32+ image for x64" "PE32+ image"

    launch "$library"
    expect_status 126 "DLL as the program"
    expect_stderr "is a DLL, not a program" "DLL as the program"

    local marker=$work/main-ran
    VELLUM_REDIRECT_DLL=$(winpath "$work/nonesuch.dll") launch "$probe" mark "$(winpath "$marker")"
    expect_status 125 "missing library"
    expect_stderr "library not found" "missing library"
    VELLUM_REDIRECT_DLL=$(winpath "$work/text.exe") launch "$probe" mark "$(winpath "$marker")"
    expect_status 125 "library that is no DLL"
    expect_stderr "is not a 32-bit DLL" "library that is no DLL"

    local result
    result=$(VELLUM_REDIRECT_DLL=$(winpath "$refusing") "$wine_run" "$driver" run "$(winpath "$launcher")" \
        "$(winpath "$probe")" mark "$(winpath "$marker")" 2>"$work/err" | tr -d '\r')
    [[ $result == $'exit_code=124\nleft_running=0' ]] || fail "refusing library: $result"
    grep -q "failed to load" "$work/err" || fail "refusing library: stderr: $(cat "$work/err")"
    [[ ! -e $marker ]] || fail "the program's main ran although the library was refused"

    # The same program and marker with a library that loads: main runs.
    launch "$probe" mark "$(winpath "$marker")"
    expect_status 0 "accepted library"
    [[ -e $marker ]] || fail "accepted library: the program's main did not run"
}

# Found as CreateProcess finds a program: on PATH without ".exe", in a
# folder without ".exe"; the default library comes from the launcher's folder.
group_search() {
    local folder=$work/on-path
    mkdir -p "$folder"
    cp "$probe" "$folder/vellum_probe_on_path.exe"
    WINEPATH=$(winpath "$folder") launch vellum_probe_on_path args found
    expect_status 0 "program on PATH"
    [[ $out == "$(expected_arguments before-main found)" ]] || fail "program on PATH: $out"

    launch "$(winpath "$folder/vellum_probe_on_path")" args found
    expect_status 0 "program path without .exe"
    [[ $out == "$(expected_arguments before-main found)" ]] || fail "program path without .exe: $out"

    # A folder with a space in it: the program's own name must stay one argument.
    local spaced="$work/with space"
    mkdir -p "$spaced"
    cp "$probe" "$spaced/probe.exe"
    launch "$(winpath "$spaced/probe.exe")" args one
    expect_status 0 "program path with a space"
    [[ $out == "$(expected_arguments before-main one)" ]] || fail "program path with a space: $out"

    local installed=$work/installed
    mkdir -p "$installed"
    cp "$launcher" "$installed/vellum-run.exe"
    cp "$library" "$installed/VellumNew-redirect.dll"
    "$wine_run" "$installed/vellum-run.exe" "$probe" args default >"$work/out" 2>"$work/err"
    [[ $(tr -d '\r' <"$work/out") == "$(expected_arguments before-main default)" ]] ||
        fail "default library beside the launcher: $(cat "$work/out" "$work/err")"
    # Named by the variable, it takes the place of the default one.
    VELLUM_REDIRECT_DLL=$(winpath "$refusing") "$wine_run" "$installed/vellum-run.exe" "$probe" args x \
        >/dev/null 2>&1
    [[ $? -eq 124 ]] || fail "the variable did not take the place of the default library"
}

# The program ends with the launcher, even when the launcher is killed.
group_termination() {
    local pid_file=$work/program.pid result
    result=$("$wine_run" "$driver" kill "$(winpath "$pid_file")" "$(winpath "$launcher")" \
        "$(winpath "$probe")" wait "$(winpath "$pid_file")" | tr -d '\r')
    [[ $result == $'child_of_launcher=yes\nprogram_ended=yes' ]] || fail "killed launcher: $result"
}

group_usage() {
    launch --help
    expect_status 0 "--help"
    grep -q "^usage: vellum-run.exe PROGRAM" <<<"$out" || fail "--help: $out"
    launch
    expect_status 122 "no program"
    expect_stderr "^usage: vellum-run.exe PROGRAM" "no program"
    # grep -q would stop reading early and fail objdump with SIGPIPE under pipefail.
    local imports
    imports=$("$objdump" -p "$launcher" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    [[ $imports == "kernel32.dll msvcrt.dll " ]] || fail "the launcher imports: $imports"
}

"group_$group"
if [[ $failures -gt 0 ]]; then
    echo "check_run.sh $group: $failures failure(s)" >&2
    exit 1
fi
echo "check_run.sh $group: passed"
