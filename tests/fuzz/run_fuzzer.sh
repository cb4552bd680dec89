#!/bin/sh
# Runs the heap fuzzer over a copy of the seed corpus for a bounded time.
#   run_fuzzer.sh FUZZER SEED_CORPUS WORK_DIR SECONDS [more libFuzzer flags]
# Crashing inputs are written to WORK_DIR/artifacts; the exit status is the
# fuzzer's, non-zero when it found a breach.
set -e
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
