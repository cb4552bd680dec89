#!/usr/bin/env bash
# Puts what hosts need into dist/ from both builds (run tools/build.sh first):
#   dist/bin/VellumNew.dll
#   dist/bin/vellum-run.exe, dist/bin/VellumNew-redirect.dll   (unmodified programs on the heap)
#   dist/lib/libVellumNew.dll.a, dist/lib/VellumNew.lib   (import libraries)
#   dist/lib/libVellumNew.so.1, dist/lib/libVellumNew-malloc.so.1 (and their links)
#   dist/bin/vellum-run   (unmodified Linux programs on the preload library)
#   dist/include/VellumNew.h, dist/include/VellumNewStatistics.h
#   dist/lib/cmake/VellumNew/   (find_package(VellumNew) -> VellumNew::VellumNew)
#   dist/lib/pkgconfig/VellumNew.pc   (the Linux library's), VellumNew-redirect.pc
# Every description there finds dist/ from its own place, so dist/ can be
# copied anywhere. For a release, see tools/release.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$root/dist"
# Windows first: the Linux build's VellumNew.pc, with the run-time path, is the one kept.
for target in windows linux; do
    cmake --install "$root/build/$target" --prefix "$root/dist" >/dev/null
done
# The launcher always; the redirect library whenever its sources are here.
required=(bin/vellum-run.exe bin/vellum-run)
[ -d "$root/products/redirect" ] && required+=(bin/VellumNew-redirect.dll)
for file in "${required[@]}"; do
    [ -f "$root/dist/$file" ] || { echo "dist: dist/$file is missing: build the windows target" >&2; exit 1; }
done
(cd "$root/dist" && find . -type f | sort | sed 's|^\./|dist/|')
