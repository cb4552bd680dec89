#!/usr/bin/env bash
# Configures and builds VellumNew for 32-bit Linux (build/linux, g++ -m32)
# and for 32-bit Windows (build/windows, MinGW-w64).
# Usage: tools/build.sh [linux] [windows]     (both when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)

for target in "${targets[@]}"; do
    case "$target" in
    linux) toolchain=linux-i386.cmake ;;
    windows) toolchain=mingw-i686.cmake ;;
    *) echo "build: unknown target $target (linux or windows)" >&2; exit 2 ;;
    esac
    echo "build: $target"
    cmake -S "$root" -B "$root/build/$target" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" >/dev/null
    cmake --build "$root/build/$target"
done
