#!/usr/bin/env bash
# Fetches the Debian i386 builds of the real programs into a private folder
# (apt-get download + dpkg -x, nothing installed on the system) and keeps
# them there, so that later runs start at once.
#
#   fetch.sh CACHE_DIR
#
# Leaves CACHE_DIR/root with usr/bin/{sqlite3,lua5.4,python3.11} and their
# libraries; CACHE_DIR/root/.packages lists what it holds.
set -euo pipefail

cache=${1:?usage: fetch.sh CACHE_DIR}

packages=(
  sqlite3:i386 libsqlite3-0:i386 libreadline8:i386 libtinfo6:i386 zlib1g:i386
  lua5.4:i386 liblua5.4-0:i386
  python3.11-minimal:i386 libpython3.11-minimal:i386 libpython3.11-stdlib:i386 libexpat1:i386
)
wanted=$(printf '%s\n' "${packages[@]}")

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

if [[ -f $cache/root/.packages && $(cat "$cache/root/.packages") == "$wanted" ]]; then
  exit 0
fi

download() {
  (cd "$cache/debs" && apt-get download -o APT::Sandbox::User=root "${packages[@]}")
}

rm -rf "$cache/debs" "$cache/root.partial"
mkdir -p "$cache/debs" "$cache/root.partial"
if ! download; then
  # A machine that has never listed the i386 packages: list them and retry.
  if [[ $(id -u) -ne 0 ]]; then
    echo "fetch.sh: apt-get download failed; as root, run: dpkg --add-architecture i386 && apt-get update" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  apt-get update -qq
  download
fi
for deb in "$cache"/debs/*.deb; do
  dpkg -x "$deb" "$cache/root.partial"
done

# Byte-compile the standard library once, as an installed Python has it.
# A few modules in it are not meant to compile; they are skipped.
root=$cache/root.partial
LD_LIBRARY_PATH=$root/usr/lib/i386-linux-gnu:$root/lib/i386-linux-gnu PYTHONHOME=$root/usr \
  "$root/usr/bin/python3.11" -m compileall -q -j 0 "$root/usr/lib/python3.11" >/dev/null 2>&1 || true

printf '%s\n' "${packages[@]}" >"$root/.packages"
rm -rf "$cache/root" "$cache/debs"
mv "$root" "$cache/root"
