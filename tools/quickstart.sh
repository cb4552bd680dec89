#!/usr/bin/env bash
# From a fresh Debian machine (as root) to a working DLL: installs what is
# missing, builds both targets, fills dist/, and runs the example host under
# Wine against the DLL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/tools/setup.sh"
"$root/tools/build.sh"
"$root/tools/dist.sh"

wine_run="$root/build/windows/wine-run.sh"
trap '"$wine_run" --kill' EXIT
echo "example: build/windows/bin/example_host.exe under Wine"
"$wine_run" "$root/build/windows/bin/example_host.exe"
