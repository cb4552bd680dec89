#!/usr/bin/env bash
# Checks that two Linux builds hand out the same blocks and make the same
# memory system calls that place, replace or remove mappings: a trace and a
# seeded mix replayed through
# libVellumNew.so and through the preload library of each, address space
# randomisation off, under strace.
#
#   tools/address_check/compare.sh BUILD_A BUILD_B [TRACE]
#
# BUILD_A and BUILD_B are build folders (build/linux, a --before build of
# bench/run); TRACE defaults to a million records made by BUILD_B's
# vellum_trace_gen. Exits 1 when anything differs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
a=$(cd "${1:?usage: compare.sh BUILD_A BUILD_B [TRACE]}" && pwd)
b=$(cd "${2:?}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

trace=${3:-$work/trace.bin}
[[ -f $trace ]] || "$b/bench/vellum_trace_gen" "$trace" 1000000
g++ -m32 -O2 -I"$root" "$here/address_replay.cpp" -o "$work/replay_dl" -L"$b" -lVellumNew \
    -Wl,--enable-new-dtags
g++ -m32 -O2 -DUSE_MALLOC -fno-builtin -I"$root" "$here/address_replay.cpp" -o "$work/replay_malloc"

# The system calls after the loader's last file mapping and the bss line
# behind it, with every address taken out: their order, sizes and flags.
# Commits (mprotect to read-write) are the layer's own business, which may
# open more pages in one call: they are counted, not compared.
calls_only() {
    local last
    last=$(grep -n 'MAP_DENYWRITE' "$1" | tail -1 | cut -d: -f1)
    tail -n +$((last + 2)) "$1" | sed -E 's/0x[0-9a-f]+/A/g' | grep -v '^mprotect(.*PROT_READ|PROT_WRITE)'
}

commits() {
    local last
    last=$(grep -n 'MAP_DENYWRITE' "$1" | tail -1 | cut -d: -f1)
    tail -n +$((last + 2)) "$1" | grep -c '^mprotect(.*PROT_READ|PROT_WRITE)' || true
}

run() {
    local build=$1 tag=$2
    LD_LIBRARY_PATH=$build setarch -R strace -o "$work/calls.dl.$tag" -e trace=memory,brk \
        "$work/replay_dl" "$trace" >"$work/blocks.dl.$tag"
    setarch -R strace -E LD_PRELOAD="$build/products/preload/libVellumNew-malloc.so" -o "$work/calls.malloc.$tag" \
        -e trace=memory,brk "$work/replay_malloc" "$trace" >"$work/blocks.malloc.$tag"
    for kind in dl malloc; do
        calls_only "$work/calls.$kind.$tag" >"$work/shape.$kind.$tag"
    done
}

run "$a" a
run "$b" b
status=0
for kind in dl malloc; do
    echo "$kind commits: $(commits "$work/calls.$kind.a") and $(commits "$work/calls.$kind.b") calls"
    for what in blocks shape; do
        if cmp -s "$work/$what.$kind.a" "$work/$what.$kind.b"; then
            echo "$kind $what: same ($(wc -l <"$work/$what.$kind.b") lines)"
        else
            echo "$kind $what: DIFFER"
            diff "$work/$what.$kind.a" "$work/$what.$kind.b" | head -5
            status=1
        fi
    done
done
exit $status
