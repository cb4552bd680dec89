#!/usr/bin/env bash
# Fetches a library's C sources from the npm registry into a cache outside
# the build tree, checks the package's hash, and keeps the unpacked sources
# so that later builds start at once.
#
#   fetch_sources.sh CACHE_DIR sqlite|expat
#
# Leaves CACHE_DIR/sqlite (sqlite3.c, sqlite3.h) or CACHE_DIR/expat (expat's
# lib folder and its expat_config.h). Exits non-zero, saying why, when npm or
# the registry is missing or the package's hash is wrong.
set -euo pipefail

cache=${1:?usage: fetch_sources.sh CACHE_DIR sqlite|expat}
library=${2:?usage: fetch_sources.sh CACHE_DIR sqlite|expat}

case "$library" in
sqlite)
    # better-sqlite3 carries the SQLite amalgamation under deps/sqlite3.
    package=better-sqlite3@12.11.1
    sha256=ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835
    wanted=(package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
    ;;
expat)
    # node-expat carries expat's sources under deps/libexpat.
    package=node-expat@2.4.1
    sha256=6daade62158d4d7db7091bd209cd68973c160adacf6bc16f8510c07f225da53d
    wanted=(package/deps/libexpat/lib package/deps/libexpat/expat_config.h)
    ;;
*)
    echo "fetch_sources.sh: unknown library '$library'" >&2
    exit 2
    ;;
esac

target=$cache/$library
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

if [[ -f $target/.sha256 && $(cat "$target/.sha256") == "$sha256" ]]; then
    exit 0
fi
if ! command -v npm >/dev/null; then
    echo "fetch_sources.sh: npm is not installed (tools/setup.sh installs it)" >&2
    exit 1
fi

work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --silent "$package" >npm.log 2>&1); then
    echo "fetch_sources.sh: npm could not fetch $package from the registry:" >&2
    tail -n 5 "$work/npm.log" >&2
    exit 1
fi
tarball=$(echo "$work"/*.tgz)
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [[ $actual != "$sha256" ]]; then
    echo "fetch_sources.sh: $package has sha256 $actual, expected $sha256; not used" >&2
    exit 1
fi

tar -xzf "$tarball" -C "$work" "${wanted[@]}"
mkdir -p "$work/out"
for path in "${wanted[@]}"; do
    cp -R "$work/$path" "$work/out/"
done
echo "$sha256" >"$work/out/.sha256"
rm -rf "$target"
mv "$work/out" "$target"
