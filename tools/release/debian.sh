#!/usr/bin/env bash
# Splits an installed Linux build (DESTDIR with prefix /usr) into the two
# Debian packages and builds them with dpkg-shlibdeps and dpkg-deb:
#   libvellumnew1      the libraries, with their sonames, and vellum-run
#   libvellumnew-dev   headers, the unversioned .so links, pkg-config, CMake
# Every file is owned by root with fixed permissions and the time stamp
# SOURCE_DATE_EPOCH, so that the packages depend only on the files.
# Usage: debian.sh SOURCE_DIR INSTALLED WORK VERSION OUTDIR
set -euo pipefail
source_dir=$1 installed=$2 work=$3 version=$4 out=$5
: "${SOURCE_DATE_EPOCH:?}"
export LC_ALL=C TZ=UTC
here=$(cd "$(dirname "$0")" && pwd)
multiarch=usr/lib/i386-linux-gnu
maintainer="The VellumNew developers <developers@vellumnew.invalid>"
runtime=$work/libvellumnew1
dev=$work/libvellumnew-dev

rm -rf "$work"
mkdir -p "$runtime/$multiarch" "$runtime/usr/bin" "$runtime/usr/share/man/man1" "$dev/$multiarch" "$dev/usr"

# What goes where; anything the install holds beyond this is an error.
mv "$installed/$multiarch"/lib*.so.[0-9]* "$runtime/$multiarch/"
mv "$installed/usr/bin/vellum-run" "$runtime/usr/bin/"
mv "$installed/usr/include" "$dev/usr/"
mv "$installed/$multiarch"/lib*.so "$installed/$multiarch/pkgconfig" "$installed/$multiarch/cmake" "$dev/$multiarch/"
left=$(find "$installed" ! -type d)
[ -z "$left" ] || { echo "debian: files in no package: $left" >&2; exit 1; }
gzip -9n <"$source_dir/products/run-linux/vellum-run.1" >"$runtime/usr/share/man/man1/vellum-run.1.gz"

# The Debian changelog of a package made outside Debian: one entry per release.
changelog_date=$(date -R -d "@$SOURCE_DATE_EPOCH")
for package in "$runtime" "$dev"; do
    name=${package##*/}
    mkdir -p "$package/usr/share/doc/$name" "$package/DEBIAN"
    cp "$here/debian/copyright" "$package/usr/share/doc/$name/copyright"
    printf '%s\n' "vellumnew ($version) unstable; urgency=medium" "" \
        "  * VellumNew $version; the changes are in CHANGELOG.md of the sources." "" \
        " -- $maintainer  $changelog_date" | gzip -9n >"$package/usr/share/doc/$name/changelog.gz"
done

# dpkg-shlibdeps reads the source package's control file for the package names.
mkdir -p "$work/debian"
printf '%s\n' "Source: vellumnew" "" "Package: libvellumnew1" "Architecture: i386" "" \
    "Package: libvellumnew-dev" "Architecture: i386" >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info \
    "-e${runtime#"$work"/}/usr/bin/vellum-run" \
    "-e${runtime#"$work"/}/$multiarch/libVellumNew.so.$version" \
    "-e${runtime#"$work"/}/$multiarch/libVellumNew-malloc.so.$version" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "debian: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
major=${version%%.*}
printf '%s\n' "libVellumNew $major libvellumnew1 (>= $version)" \
    "libVellumNew-malloc $major libvellumnew1 (>= $version)" >"$runtime/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$runtime/DEBIAN/triggers"

# Installed-Size as dpkg-gencontrol counts it: KiB of each file rounded up,
# one for every other entry.
installed_size() {
    (cd "$1" && find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\n') |
        awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total }'
}

write_control() {
    local package=$1 section=$2 multi_arch=$3 package_depends=$4 summary=$5 description=$6
    {
        echo "Package: ${package##*/}"
        echo "Source: vellumnew"
        echo "Version: $version"
        echo "Architecture: i386"
        [ -z "$multi_arch" ] || echo "Multi-Arch: $multi_arch"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $(installed_size "$package")"
        echo "Depends: $package_depends"
        echo "Section: $section"
        echo "Priority: optional"
        echo "Description: $summary"
        fold -s -w 72 <<<"$description" | sed 's/ *$//; s/^/ /'
    } >"$package/DEBIAN/control"
}

# The runtime package holds a program in /usr/bin, so it cannot be installed
# for two architectures at once (VellumNew exists for i386 only anyway).
write_control "$runtime" libs "" "$depends" "VellumNew memory allocator for 32-bit programs" \
    "VellumNew is a boundary-tag heap allocator with one lock around every call. This package holds the shared library libVellumNew.so.1 (dlmalloc, dlfree and the C++ allocation service), the preload library libVellumNew-malloc.so.1 that becomes the malloc of an unmodified 32-bit program, and vellum-run, which runs a program on it."
write_control "$dev" libdevel same "libvellumnew1 (= $version)" "VellumNew memory allocator for 32-bit programs (development files)" \
    "VellumNew is a boundary-tag heap allocator with one lock around every call. This package holds the headers VellumNew.h and VellumNewStatistics.h, the links for linking with the libraries, the pkg-config file VellumNew.pc and the CMake package (find_package(VellumNew), target VellumNew::VellumNew)."

for package in "$runtime" "$dev"; do
    find "$package" -type d -exec chmod 0755 {} +
    find "$package" -type f -exec chmod 0644 {} +
    [ ! -d "$package/usr/bin" ] || chmod 0755 "$package"/usr/bin/*
    (cd "$package" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
        xargs -0 md5sum >DEBIAN/md5sums)
    chmod 0644 "$package"/DEBIAN/*
    find "$package" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$package" "$out/${package##*/}_${version}_i386.deb" >/dev/null
done
