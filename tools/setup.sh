#!/usr/bin/env bash
# Installs, on Debian as root, every package that VellumNew's builds, tests
# and benchmarks need. Only missing packages are installed, so a second run
# takes a moment. Not root: the same through sudo.
set -euo pipefail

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
)

if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

added_architecture=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    added_architecture=true
fi

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ] && ! $added_architecture; then
    echo "setup: every package is installed"
    exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}" </dev/null
fi
echo "setup: done"
