#!/usr/bin/env bash
# Builds both targets and runs every test through CTest: the Linux tests
# natively, the Windows ones under Wine against the real DLL. Extra arguments
# go to both ctest runs (for example -R name).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$root/tools/build.sh"

wine_run="$root/build/windows/wine-run.sh"
trap '"$wine_run" --kill' EXIT

status=0
for target in linux windows; do
    echo "test: $target"
    ctest --test-dir "$root/build/$target" --output-on-failure -j "$jobs" --timeout 900 "$@" || status=1
done
if [ $status -eq 0 ]; then
    echo "test: every test passed"
else
    echo "test: some tests failed" >&2
fi
exit $status
