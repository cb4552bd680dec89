#!/usr/bin/env bash
# Runs a program with VELLUM_MAP set ("%p" in the file name), takes what it
# prints as the expectations for its map and checks the map it left, drawn
# by chromium too.
#   run_map.sh WORK_DIR PYTHON CHECKER [--windows] COMMAND...
# With --windows the file name is given as Wine sees it, on drive Z:.
set -euo pipefail
work=$1 python=$2 checker=$3
shift 3
mkdir -p "$work"
rm -f "$work"/map-*.svg "$work"/map.png
target="$work/map-%p.svg"
if [ "$1" = --windows ]; then
    target="Z:${target//\//\\}"
    shift
fi
VELLUM_MAP="$target" "$@" | tr -d '\r' >"$work/expect.txt"
pid=$(sed -n 's/^# pid //p' "$work/expect.txt")
if [ ! -f "$work/map-$pid.svg" ]; then
    echo "no map at $work/map-$pid.svg; found: $(ls "$work")" >&2
    exit 1
fi
exec "$python" "$checker" "$work/expect.txt" "$work/map-$pid.svg" --render "$work/map.png"
