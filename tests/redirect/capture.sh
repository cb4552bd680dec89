# Shell functions for the redirect's comparison scripts (sourced).

# capture WORK NAME COMMAND...: runs the command with its standard output in
# WORK/NAME.out and its standard error in WORK/NAME.err, and ends the script
# with the error's tail when the command fails. Wine writes lines with CR LF;
# the output keeps the text alone.
capture() {
    local work=$1 name=$2
    shift 2
    if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        echo "$(basename "$0"): the $name run failed:" >&2
        tail -n 20 "$work/$name.err" >&2
        exit 1
    fi
    sed -i 's/\r$//' "$work/$name.out"
}

# same_text WORK FIRST SECOND: requires WORK/FIRST.out to be non-empty and
# WORK/SECOND.out to equal it.
same_text() {
    local work=$1 first=$2 second=$3
    [[ -s $work/$first.out ]] || { echo "$(basename "$0"): the $first run printed nothing" >&2; exit 1; }
    if ! diff -u "$work/$first.out" "$work/$second.out"; then
        echo "$(basename "$0"): the $second output differs from the $first one" >&2
        exit 1
    fi
}

# only_trace WORK: prints the path of the one trace file (trace-*.bin, not
# empty) in WORK, or ends the script.
only_trace() {
    local traces=("$1"/trace-*.bin)
    if [[ ${#traces[@]} -ne 1 || ! -s ${traces[0]} ]]; then
        echo "$(basename "$0"): expected one trace file in $1, found: ${traces[*]}" >&2
        exit 1
    fi
    echo "${traces[0]}"
}

# plain_and_launched WORK WINE_RUN LAUNCHER PROGRAM [ARGS...]: runs the
# program in an empty WORK plainly and under the launcher (walking the heap
# at exit and recording a trace), requires the same output both ways, and
# prints the path of the launched run's trace.
plain_and_launched() {
    local work=$1 wine_run=$2 launcher=$3
    shift 3
    rm -rf "$work"
    mkdir -p "$work"
    capture "$work" plain "$wine_run" "$@"
    capture "$work" launched env VELLUM_CHECK_AT_EXIT=1 VELLUM_TRACE="$work/trace-%p.bin" "$wine_run" "$launcher" "$@"
    same_text "$work" plain launched >&2
    only_trace "$work"
}
