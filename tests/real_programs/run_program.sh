#!/usr/bin/env bash
# Runs one real program on its workload, with the allocator library named by
# VELLUM_RUN_PRELOAD preloaded into the program alone (empty or unset: the C
# library's own malloc). The program replaces this shell, so its exit status,
# time and peak memory are the program's.
#
#   run_program.sh ROOT WORK NAME SCALE
#
# ROOT: the folder fetch.sh filled (CACHE/root); WORK: a folder for generated
# inputs; NAME: sqlite, lua or python; SCALE: 1 for the short form, more for
# longer runs (sqlite inserts 100,000 x SCALE rows).
set -euo pipefail

root=${1:?usage: run_program.sh ROOT WORK NAME SCALE}
work=${2:?}
name=${3:?}
scale=${4:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
libs=$root/usr/lib/i386-linux-gnu:$root/lib/i386-linux-gnu
preload=${VELLUM_RUN_PRELOAD:-}

rows_per_scale=100000

case $name in
  sqlite)
    script=$work/sqlite-$scale.sql
    if [[ ! -f $script ]]; then
      mkdir -p "$work"
      "$here/workload.sql.sh" $((rows_per_scale * scale)) >"$script.partial"
      mv "$script.partial" "$script"
    fi
    exec env LD_LIBRARY_PATH="$libs" LD_PRELOAD="$preload" "$root/usr/bin/sqlite3" :memory: <"$script"
    ;;
  lua)
    exec env LD_LIBRARY_PATH="$libs" LD_PRELOAD="$preload" "$root/usr/bin/lua5.4" "$here/workload.lua" "$scale"
    ;;
  python)
    # Every object through malloc (not Python's own small-object arenas), a
    # fixed hash seed for repeatable output, no bytecode written.
    exec env LD_LIBRARY_PATH="$libs" LD_PRELOAD="$preload" PYTHONHOME="$root/usr" PYTHONMALLOC=malloc \
      PYTHONHASHSEED=0 PYTHONDONTWRITEBYTECODE=1 "$root/usr/bin/python3.11" -s "$here/workload.py" "$scale"
    ;;
  *)
    echo "run_program.sh: unknown program '$name' (sqlite, lua, python)" >&2
    exit 2
    ;;
esac
