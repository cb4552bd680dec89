#!/usr/bin/env bash
# Puts what hosts need into dist/ from both builds (run tools/build.sh first):
#   dist/bin/VellumNew.dll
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
(cd "$root/dist" && find . -type f | sort | sed 's|^\./|dist/|')
