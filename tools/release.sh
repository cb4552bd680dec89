#!/usr/bin/env bash
# Makes a release into OUTDIR from this checkout's commit:
#   VellumNew-VERSION-win32.zip          the DLLs, launcher, import libraries, headers, CMake and pkg-config
#   libvellumnew1_VERSION_i386.deb       libVellumNew.so.1, libVellumNew-malloc.so.1, vellum-run
#   libvellumnew-dev_VERSION_i386.deb    headers, the .so links, pkg-config, CMake
#   SHA256SUMS
# Both targets are built in release mode in build/release-linux and
# build/release-windows, with every time stamp taken from the commit
# (SOURCE_DATE_EPOCH) and no build path in any file, so that two runs on one
# commit give the same bytes. Then it checks the artefacts: one version
# everywhere, no path of this checkout in them, and lintian (when installed)
# finds no error in the packages.
# Usage: tools/release.sh [--no-lintian] OUTDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release_tools=$root/tools/release

lintian=true
if [ "${1:-}" = --no-lintian ]; then
    lintian=false
    shift
fi
[ $# -eq 1 ] || { echo "usage: tools/release.sh [--no-lintian] OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)

export LC_ALL=C TZ=UTC
umask 022
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
        echo "release: warning: the checkout has uncommitted changes; the release is not of its commit" >&2
fi
: "${SOURCE_DATE_EPOCH:?release: not a git checkout: set SOURCE_DATE_EPOCH}"
export SOURCE_DATE_EPOCH

for target in linux windows; do
    case "$target" in
    linux) options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DCMAKE_INSTALL_PREFIX=/usr
        -DCMAKE_INSTALL_LIBDIR=lib/i386-linux-gnu -DVELLUM_PC_RPATH=OFF) ;;
    windows) options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
    esac
    echo "release: building $target (build/release-$target)"
    cmake -S "$root" -B "$root/build/release-$target" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DVELLUM_REPRODUCIBLE=ON "${options[@]}" >/dev/null
    cmake --build "$root/build/release-$target" >/dev/null
done
version=$(sed -n 's/^#define VELLUMNEW_VERSION_STRING "\(.*\)"$/\1/p' \
    "$root/build/release-linux/generated/vellum_version.h")
[ -n "$version" ] || { echo "release: no version in the build" >&2; exit 1; }

stage=$root/build/release-stage
rm -rf "$stage"
mkdir -p "$stage"
rm -f "$out"/VellumNew-*-win32.zip "$out"/libvellumnew*.deb "$out/SHA256SUMS"

echo "release: VellumNew-$version-win32.zip"
zip_root=$stage/zip/VellumNew-$version-win32
cmake --install "$root/build/release-windows" --prefix "$zip_root" --strip >/dev/null
mkdir -p "$zip_root/share/doc/VellumNew"
cp "$root/README.md" "$root/LICENSE" "$root/CHANGELOG.md" "$zip_root/share/doc/VellumNew/"
"$release_tools/zip.sh" "$stage/zip" "VellumNew-$version-win32" "$out/VellumNew-$version-win32.zip"

echo "release: libvellumnew1_${version}_i386.deb, libvellumnew-dev_${version}_i386.deb"
DESTDIR=$stage/installed cmake --install "$root/build/release-linux" --strip >/dev/null
"$release_tools/debian.sh" "$root" "$stage/installed" "$stage/debian" "$version" "$out"

(cd "$out" && sha256sum "VellumNew-$version-win32.zip" "libvellumnew1_${version}_i386.deb" \
    "libvellumnew-dev_${version}_i386.deb" >SHA256SUMS)

"$release_tools/check.sh" "$root" "$out" "$version" "$stage/check"
if $lintian; then
    if command -v lintian >/dev/null; then
        echo "release: lintian"
        lintian --fail-on error "$out"/libvellumnew*_"${version}"_i386.deb
    else
        echo "release: warning: lintian is not installed; the packages are not checked" >&2
    fi
fi
echo "release: VellumNew $version in $out"
cat "$out/SHA256SUMS"
