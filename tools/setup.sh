#!/usr/bin/env bash
# Installs, on Debian as root, every package that VellumNew's builds, tests
# and benchmarks need, then fetches the Windows hosts' library sources from
# the npm registry into the cache. Only what is missing is installed or
# fetched, so a second run takes a moment. Not root: the packages through
# sudo, the sources as the calling user.
#   setup.sh [--packages-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    git cmake ninja-build pkg-config
    g++-multilib                     # the Linux -m32 build
    g++-mingw-w64-i686               # the DLL
    wine wine32:i386                 # running Windows programs
    clang lld llvm clang-format      # llvm-dlltool, the VellumNew.lib host, formatting
    libclang-rt-14-dev               # clang's i386 sanitizer and fuzzer runtimes
    libgtest-dev:i386 libbenchmark-dev:i386
    libjemalloc2:i386 libmimalloc2.0:i386 libtcmalloc-minimal4:i386   # benchmark peers
    valgrind libc6-dbg:i386          # valgrind needs the i386 debug libc
    gnuplot-nox hyperfine
    python3                          # bench/run and the real-program tests
    chromium python3-pil             # the address-space map's tests draw it and read its pixels
    libz-mingw-w64-dev               # the zlib host on the DLL
    dpkg-dev lintian zip unzip       # tools/release.sh and its tests
)
# Commands that may come from a package of another name (Node.js's own
# builds carry npm): installed from Debian only when the command is missing.
commands=(
    "npm npm"                        # fetches the SQLite and expat sources
)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

install_packages() {
    local added_architecture=false
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
        added_architecture=true
    fi
    local missing=() package pair name
    for package in "${packages[@]}"; do
        is_installed "$package" || missing+=("$package")
    done
    for pair in "${commands[@]}"; do
        read -r name package <<<"$pair"
        command -v "$name" >/dev/null || missing+=("$package")
    done
    if [ ${#missing[@]} -eq 0 ] && ! $added_architecture; then
        echo "setup: every package is installed"
        return
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q "${missing[@]}" </dev/null
    fi
    echo "setup: packages done"
}

# The sources are a convenience here: a build without them skips those hosts.
fetch_sources() {
    local cache=${HOME:?}/.cache/vellumnew/windows-programs library
    for library in sqlite expat; do
        if "$root/tests/windows_programs/fetch_sources.sh" "$cache" "$library"; then
            echo "setup: $library sources in $cache/$library"
        else
            echo "setup: $library sources not fetched; the build will skip the $library host" >&2
        fi
    done
}

if [ "$(id -u)" -ne 0 ]; then
    sudo "$0" --packages-only
else
    install_packages
fi
[ "${1:-}" = --packages-only ] || fetch_sources
echo "setup: done"
