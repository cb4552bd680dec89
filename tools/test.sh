#!/usr/bin/env bash
# Builds both targets and runs every test through CTest: the Linux tests
# natively, the Windows ones under Wine against the real DLL, then the
# release tests (tests/release/run.sh). Extra arguments go to both ctest runs
# (for example -R name), and then the release tests are left out.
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
# The release as a user meets it (tests/release/run.sh): only in a full run,
# since it builds releases and, as root, installs and removes the packages.
if [ $# -eq 0 ]; then
    echo "test: release"
    "$root/tests/release/run.sh" || status=1
fi
if [ $status -eq 0 ]; then
    echo "test: every test passed"
else
    echo "test: some tests failed" >&2
fi
exit $status
