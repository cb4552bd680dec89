#!/usr/bin/env bash
# Installs a build of VellumNew into a scratch prefix, then builds and runs a
# consumer against that prefix as a user would: with find_package(VellumNew)
# and, on Linux, also with pkg-config.
# On Windows the launcher comes with it, and the redirect library when the
# build has one (REDIRECT 1): the consumer also runs under them.
# Usage: check_package.sh linux|windows BUILD_DIR SOURCE_DIR WORK_DIR [REDIRECT]
set -euo pipefail
target=$1 build=$2 source=$3 work=$4 redirect=${5:-0}
prefix=$work/prefix

rm -rf "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null

case "$target" in
linux) toolchain=linux-i386.cmake ;;
windows) toolchain=mingw-i686.cmake ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac
cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null

if [ "$target" = linux ]; then
    "$work/consumer/consumer"
    # The prefix moved elsewhere still describes itself: the .pc file finds
    # it from its own folder, and hands the host its library folder as the
    # run-time path, so the host starts from anywhere with no LD_LIBRARY_PATH.
    mv "$prefix" "$work/moved"
    flags=$(PKG_CONFIG_PATH="$work/moved/lib/pkgconfig" pkg-config --cflags --libs VellumNew)
    # shellcheck disable=SC2086
    gcc -m32 "$source/tests/package/consumer/consumer.c" $flags -o "$work/pkg_config_consumer"
    mkdir -p "$work/elsewhere"
    (cd "$work/elsewhere" && env -u LD_LIBRARY_PATH ../pkg_config_consumer)
    # The preload library is installed beside it and serves the same host's
    # malloc (printf's buffers among them); the launcher finds it there.
    (cd "$work/elsewhere" && env -u LD_LIBRARY_PATH LD_PRELOAD="$work/moved/lib/libVellumNew-malloc.so.1" \
        ../pkg_config_consumer)
    (cd "$work/elsewhere" && env -u LD_LIBRARY_PATH "$work/moved/bin/vellum-run" ../pkg_config_consumer)
    # So does the CMake package.
    rm -rf "$work/consumer"
    cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
    cmake --build "$work/consumer" >/dev/null
    "$work/consumer/consumer"
else
    cp "$prefix/bin/VellumNew.dll" "$work/consumer/"
    "$build/wine-run.sh" "$work/consumer/consumer.exe"
    [ -f "$prefix/bin/vellum-run.exe" ] || { echo "the prefix lacks bin/vellum-run.exe" >&2; exit 1; }
    if [ "$redirect" = 1 ]; then
        [ -f "$prefix/bin/VellumNew-redirect.dll" ] ||
            { echo "the prefix lacks bin/VellumNew-redirect.dll" >&2; exit 1; }
        "$build/wine-run.sh" "$prefix/bin/vellum-run.exe" "$work/consumer/consumer.exe"
    fi
fi
