#!/usr/bin/env bash
# The fetch script must keep nothing whose hash is wrong and must say why:
# an npm that hands back another tarball stands in for a tampered registry.
#
#   check_fetch.sh FETCH_SCRIPT WORK_DIR
set -euo pipefail

fetch=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/package/deps/sqlite3"
echo "int tampered;" >"$work/package/deps/sqlite3/sqlite3.c"
echo "int tampered;" >"$work/package/deps/sqlite3/sqlite3.h"
tar -czf "$work/tampered.tgz" -C "$work" package
cat >"$work/bin/npm" <<FAKE
#!/bin/sh
cp "$work/tampered.tgz" ./better-sqlite3-12.11.1.tgz
FAKE
chmod +x "$work/bin/npm"

if PATH="$work/bin:$PATH" bash "$fetch" "$work/cache" sqlite 2>"$work/err"; then
    echo "check_fetch.sh: a tarball with the wrong hash was accepted" >&2
    exit 1
fi
grep -q "expected ebf0ed75" "$work/err" || {
    echo "check_fetch.sh: the refusal does not name the expected hash:" >&2
    cat "$work/err" >&2
    exit 1
}
if [[ -e $work/cache/sqlite ]]; then
    echo "check_fetch.sh: the refused sources were kept in the cache" >&2
    exit 1
fi
echo "check_fetch.sh: the tampered tarball was refused"
