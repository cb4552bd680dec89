#!/usr/bin/env bash
# Checks a release's artefacts as they stand in OUTDIR: the checksums hold,
# every version in them is VERSION (the DLL's version resource, the sonames,
# the package names and versions, the pkg-config files, the CMake version
# files), and no file names the checkout's path.
# Usage: check.sh SOURCE_DIR OUTDIR VERSION WORK
set -euo pipefail
source_dir=$1 out=$2 version=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "release check: $*" >&2; failures=$((failures + 1)); }
same() { [ "$2" = "$3" ] || fail "$1 is $2, expected $3"; }

(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artefacts"

rm -rf "$work" && mkdir -p "$work"
unzip -q "$out/VellumNew-$version-win32.zip" -d "$work/zip"
zip_root=$work/zip/VellumNew-$version-win32
for package in libvellumnew1 libvellumnew-dev; do
    deb=$out/${package}_${version}_i386.deb
    dpkg-deb -x "$deb" "$work/$package"
    dpkg-deb -e "$deb" "$work/$package/DEBIAN"
    same "the package name of $deb" "$(dpkg-deb -f "$deb" Package)" "$package"
    same "the package version of $deb" "$(dpkg-deb -f "$deb" Version)" "$version"
done

major=${version%%.*}
read -r fixed file_version product_version < <("$here/pe_version.py" "$zip_root/bin/VellumNew.dll")
same "VellumNew.dll's file version" "$fixed" "$version.0"
same "VellumNew.dll's FileVersion" "$file_version" "$version"
same "VellumNew.dll's ProductVersion" "$product_version" "$version"
libdir=$work/libvellumnew1/usr/lib/i386-linux-gnu
for library in libVellumNew libVellumNew-malloc; do
    soname=$(objdump -p "$libdir/$library.so.$version" | sed -n 's/^ *SONAME *//p')
    same "the soname of $library.so.$version" "$soname" "$library.so.$major"
done
for pc in "$zip_root"/lib/pkgconfig/*.pc "$work"/libvellumnew-dev/usr/lib/i386-linux-gnu/pkgconfig/*.pc; do
    same "the version in ${pc#"$work"/}" "$(sed -n 's/^Version: //p' "$pc")" "$version"
done
for config in "$zip_root"/lib/cmake/VellumNew/VellumNewConfigVersion.cmake \
    "$work"/libvellumnew-dev/usr/lib/i386-linux-gnu/cmake/VellumNew/VellumNewConfigVersion.cmake; do
    same "the version in ${config#"$work"/}" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")" "$version"
done

# No absolute path of the build machine: the checkout's path, as given and
# with its links resolved, is in no file.
for path in "$source_dir" "$(realpath "$source_dir")"; do
    found=$(grep -rlF -- "$path" "$work" || true)
    [ -z "$found" ] || fail "files name $path: $found"
done

[ $failures -eq 0 ] || exit 1
echo "release check: version $version everywhere (VellumNew.dll $fixed, sonames .so.$major, packages, .pc, CMake); no build path"
