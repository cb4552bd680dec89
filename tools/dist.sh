#!/usr/bin/env bash
# Puts what hosts need into dist/ from both builds (run tools/build.sh first):
#   dist/bin/VellumNew.dll
#   dist/bin/vellum-run.exe, dist/bin/VellumNew-redirect.dll   (unmodified programs on the heap)
#   dist/lib/libVellumNew.dll.a, dist/lib/VellumNew.lib   (import libraries)
#   dist/lib/libVellumNew.so
#   dist/include/VellumNew.h, dist/include/VellumNewStatistics.h
#   dist/lib/cmake/VellumNew/   (find_package(VellumNew) -> VellumNew::VellumNew)
#   dist/lib/pkgconfig/VellumNew.pc
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$root/dist"
for target in linux windows; do
    cmake --install "$root/build/$target" --prefix "$root/dist" >/dev/null
done
# The launcher always; the redirect library whenever its sources are here.
required=(bin/vellum-run.exe)
[ -d "$root/tools/redirect" ] && required+=(bin/VellumNew-redirect.dll)
for file in "${required[@]}"; do
    [ -f "$root/dist/$file" ] || { echo "dist: dist/$file is missing: build the windows target" >&2; exit 1; }
done
(cd "$root/dist" && find . -type f | sort | sed 's|^\./|dist/|')
