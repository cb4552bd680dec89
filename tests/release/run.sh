#!/usr/bin/env bash
# The release as a new user meets it, from this checkout's commit:
# - two release builds from clones in two folders, started at different
#   times with a different time zone and umask, give the same bytes;
# - the ZIP, checked and unpacked outside the checkout: a MinGW host found
#   with find_package, a host built by clang and lld-link against the .lib
#   and an msvcrt program under the ZIP's vellum-run.exe, all under Wine;
# - the Debian packages (as root): installed, a C host through pkg-config and
#   a CMake host through find_package, an unmodified program under vellum-run
#   on the heap, then removed (dpkg -r), every file with them. Nothing else on the
#   machine changes; a lock keeps two such runs apart.
# Run after tools/build.sh (the Windows build gives the Wine prefix and the
# tested DLLs whose tables the ZIP's must match).
# Usage: tests/release/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/release
wine_run=$root/build/windows/wine-run.sh
packages=(libvellumnew-dev libvellumnew1)
work=$(mktemp -d /tmp/vellumnew-release-test.XXXXXX)
installed_here=false

cleanup() {
    if $installed_here; then
        dpkg --purge "${packages[@]}" >/dev/null 2>&1 || echo "release test: could not remove ${packages[*]}" >&2
    fi
    "$wine_run" --kill
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "release test: $*"; }
fail() { echo "release test: FAIL: $*" >&2; exit 1; }
# expect_output WHAT PATTERN COMMAND...: runs COMMAND, which must succeed
# with output matching PATTERN.
expect_output() {
    local what=$1 pattern=$2 output
    shift 2
    output=$("$@" 2>&1) || fail "$what: exit code $?: $output"
    grep -Eq -- "$pattern" <<<"$output" || fail "$what: output does not match /$pattern/: $output"
    echo "  $what: $(head -1 <<<"$output")"
}

commit=$(git -C "$root" rev-parse HEAD)
clone() {
    git clone -q --no-checkout "$root" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# --- Reproducibility ------------------------------------------------------
step "two release builds of $commit"
clone "$work/first"
"$work/first/tools/release.sh" "$work/out-first" 2>&1 >/dev/null | grep -v 'running with root privileges' >&2 || true
[ -f "$work/out-first/SHA256SUMS" ] || fail "the first release build failed"
sleep 2
clone "$work/second-folder/clone"
(umask 0077 && TZ=Pacific/Auckland "$work/second-folder/clone/tools/release.sh" --no-lintian \
    "$work/out-second" >/dev/null)
cmp "$work/out-first/SHA256SUMS" "$work/out-second/SHA256SUMS" ||
    fail "the two builds differ: $(diff "$work/out-first/SHA256SUMS" "$work/out-second/SHA256SUMS")"
for file in "$work"/out-first/*; do
    cmp "$file" "$work/out-second/${file##*/}" || fail "${file##*/} differs between the builds"
done
out=$work/out-first
version=$(sed -n 's/.*VellumNew-\(.*\)-win32\.zip$/\1/p' "$out/SHA256SUMS")
step "identical SHA256SUMS, version $version"
sed 's/^/  /' "$out/SHA256SUMS"
rm -rf "$work/first" "$work/second-folder" "$work/out-second"

# --- The ZIP --------------------------------------------------------------
step "lintian: no errors in the packages (checked by the first build)"
step "the ZIP, unpacked outside the checkout"
"$wine_run" --init >/dev/null 2>&1
downloads=$work/user/downloads
mkdir -p "$downloads"
cp "$out/VellumNew-$version-win32.zip" "$out/SHA256SUMS" "$downloads/"
(cd "$downloads" && sha256sum --quiet -c --ignore-missing SHA256SUMS && unzip -q "VellumNew-$version-win32.zip")
prefix=$downloads/VellumNew-$version-win32
# The DLLs are the tested ones: the same export and import tables.
for dll in VellumNew.dll VellumNew-redirect.dll; do
    tables() { i686-w64-mingw32-objdump -p "$1" | sed -n '/^\tDLL Name/p;/^\t\[Ordinal\/Name Pointer\] Table/,/^$/p'; }
    [ "$(tables "$prefix/bin/$dll")" = "$(tables "$root/build/windows/bin/$dll")" ] ||
        fail "$dll in the ZIP exports or imports other names than the tested build's"
done
export WINEPATH="Z:${prefix//\//\\}\\bin"
project=$work/user/project
cp -r "$here/hosts" "$project"
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$project/build" >/dev/null
expect_output "MinGW host (find_package)" '^dll host: 100 blocks' "$wine_run" "$project/build/dll_host.exe"
expect_output "MinGW host of the redirect" '^redirect host: active 1, block owned 1' \
    "$wine_run" "$project/build/redirect_host.exe"
clang++ --target=i686-pc-windows-msvc -std=c++20 -O1 -fno-exceptions -fno-rtti -I"$prefix/include" \
    -c "$root/tests/hosts/msvc_host.cpp" -o "$project/msvc_host.obj"
lld-link /nologo /machine:x86 /subsystem:console /entry:host_entry /nodefaultlib \
    /out:"$project/msvc_host.exe" "$project/msvc_host.obj" "$prefix/lib/VellumNew.lib"
# Its exit code is the number of checks that failed.
expect_output "clang and lld-link host (VellumNew.lib)" '' "$wine_run" "$project/msvc_host.exe"
i686-w64-mingw32-gcc -O2 "$project/msvcrt_program.c" -o "$project/msvcrt_program.exe"
output=$("$wine_run" "$project/msvcrt_program.exe" 2>&1) && fail "the msvcrt program is on VellumNew without the launcher"
expect_output "msvcrt program under vellum-run.exe" "on VellumNew's heap" \
    env VELLUM_CHECK_AT_EXIT=1 "$wine_run" "$prefix/bin/vellum-run.exe" "$project/msvcrt_program.exe"
unset WINEPATH

# --- The Debian packages --------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    step "not root: the packages are not installed (lintian ran in the release build)"
    exit 0
fi
exec 9>/tmp/vellumnew-package-test.lock
flock 9
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        step "$package is installed on this machine: the package test leaves it alone"
        exit 0
    fi
done
debs=("$out/libvellumnew1_${version}_i386.deb" "$out/libvellumnew-dev_${version}_i386.deb")
entries=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||'; done |
    grep -v '^$' | sort -u)
new_entries=()
while read -r entry; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then
        [ -d "$entry" ] || fail "$entry exists before the packages are installed"
    else
        new_entries+=("$entry")
    fi
done <<<"$entries"

step "the packages: dpkg -i"
installed_here=true
dpkg -i "${debs[@]}" >/dev/null
consumer=$root/tests/package/consumer
gcc -m32 "$consumer/consumer.c" -o "$work/c_host" \
    $(PKG_CONFIG_PATH=/usr/lib/i386-linux-gnu/pkgconfig pkg-config --cflags --libs VellumNew)
readelf -d "$work/c_host" | grep -q 'NEEDED.*\[libVellumNew\.so\.1\]' || fail "the C host does not need libVellumNew.so.1"
expect_output "C host (pkg-config)" '^VellumNew found and working$' env -u LD_LIBRARY_PATH "$work/c_host"
cp -r "$consumer" "$work/cmake_host"
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -G Ninja -DCMAKE_C_FLAGS=-m32 >/dev/null
cmake --build "$work/cmake_host/build" >/dev/null
expect_output "CMake host (find_package)" '^VellumNew found and working$' "$work/cmake_host/build/consumer"
[ "$(command -v vellum-run)" = /usr/bin/vellum-run ] || fail "vellum-run is not /usr/bin/vellum-run on PATH"
gcc -m32 -O2 "$root/tests/run_linux/probe_program.c" -o "$work/probe"
expect_output "unmodified program under vellum-run" \
    '^heap: VellumNew, [1-9][0-9]* bytes in use$' env VELLUM_CHECK_AT_EXIT=1 vellum-run "$work/probe"
VELLUM_TRACE=$work/trace vellum-run "$work/probe" >/dev/null
[ "$(head -c 8 "$work/trace")" = VNTRACE1 ] && [ "$(stat -c %s "$work/trace")" -gt 1000 ] ||
    fail "vellum-run: no trace of the program's allocations"
set +e
refusal=$(vellum-run "$(command -v touch)" "$work/marker" 2>&1)
status=$?
set -e
[ $status -eq 126 ] && grep -q 'a 64-bit program cannot load the i386 library' <<<"$refusal" && [ ! -e "$work/marker" ] ||
    fail "vellum-run on a 64-bit program: exit code $status: $refusal"
echo "  vellum-run refuses a 64-bit program: $refusal"

step "the packages: dpkg -r"
dpkg -r "${packages[@]}" >/dev/null
while read -r entry; do
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then
        continue
    fi
    [ ! -e "$entry" ] && [ ! -L "$entry" ] || fail "$entry is left after dpkg -r"
done <<<"$entries"
for entry in "${new_entries[@]}"; do
    [ ! -e "$entry" ] || fail "$entry, made by the packages, is left after dpkg -r"
done
# Nor does dpkg keep a record of them (packages without configuration files
# leave none after dpkg -r; the purge is for any that would).
dpkg --purge "${packages[@]}" >/dev/null 2>&1
installed_here=false
for package in "${packages[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still lists $package"
done
step "every file of the packages is gone"
