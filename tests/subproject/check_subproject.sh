#!/usr/bin/env bash
# Builds a host project that takes VellumNew into its own build, as a user
# would, and runs the host's tests (tests/subproject/hosts):
#   subdirectory  add_subdirectory of this source tree;
#   fetch         FetchContent from a git repository made in WORK_DIR from the
#                 tree's current files, uncommitted changes included, and
#                 cloned by its path (no network);
# then checks that VellumNew brought its libraries and products only: no
# test, benchmark or example target or file, none of its CTest tests, and
# nothing of it in the host's install unless asked for (VELLUMNEW_INSTALL).
#   requested     configures the add_subdirectory host with VellumNew's
#                 tests, benchmarks and examples asked for: they come.
# Windows hosts run under EMULATOR (the Windows build's wine-run.sh).
# Usage: check_subproject.sh linux|windows subdirectory|fetch|requested SOURCE_DIR WORK_DIR [EMULATOR]
set -euo pipefail
target=$1 mode=$2 source=$3 work=$4 emulator=${5:-}
hosts=$source/tests/subproject/hosts
host=$work/host
# A few jobs: other tests build and run beside this one.
jobs=4

fail() { echo "subproject ($target, $mode): $*" >&2; exit 1; }

# What each target's host build must hold: its own programs, and of VellumNew
# the libraries and products with their import libraries.
case "$target" in
linux)
    toolchain=linux-i386.cmake
    expected_files="dll_host libVellumNew-malloc.so.1.0.0 libVellumNew.so.1.0.0 malloc_probe vellum-run"
    expected_tests="dll_host malloc_probe.alone malloc_probe.launched malloc_probe.preloaded"
    # Targets that only VellumNew's tests, benchmarks and examples bring.
    requested_targets="VellumNew_static vellum_bench heap_entry_test"
    requested_test=package.linux_consumer
    ;;
windows)
    toolchain=mingw-i686.cmake
    expected_files="VellumNew-redirect.dll VellumNew-redirect.lib VellumNew.dll VellumNew.lib dll_host.exe
        libVellumNew-redirect.dll.a libVellumNew.dll.a malloc_probe.exe redirect_host.exe vellum-run.exe"
    expected_tests="dll_host malloc_probe.alone malloc_probe.launched redirect_host"
    requested_targets="vellum_bench example_host dll_test"
    requested_test=windows.dll_test
    [ -x "$emulator" ] || fail "Windows hosts need the Wine wrapper as EMULATOR"
    ;;
*) fail "unknown target" ;;
esac
options=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain")
[ -z "$emulator" ] || options+=(-DCMAKE_CROSSCOMPILING_EMULATOR="$emulator")

# make_repository FOLDER: a git repository whose one commit holds the source
# tree's files as they are now (a checkout's tracked and untracked files that
# are not ignored; everything but build/ and dist/ otherwise).
make_repository() {
    local repository=$1
    mkdir -p "$repository"
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$source" && git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
            tar --null -T - -cf -) | tar -C "$repository" -xf -
    else
        tar -C "$source" --exclude=./build --exclude=./dist -cf - . | tar -C "$repository" -xf -
    fi
    git -C "$repository" -c init.defaultBranch=main init -q
    git -C "$repository" add -A
    git -C "$repository" -c user.name=VellumNew -c user.email=vellumnew@localhost -c commit.gpgsign=false \
        commit -q -m "VellumNew's source tree"
}

# words LIST: the list one word a line, sorted.
words() { tr -s '[:space:]' '\n' <<<"$1" | sed '/^$/d' | sort -u; }

# The binaries in the host's build tree, VellumNew's sources and the fetch's
# own sub-build left out.
built_files() {
    find "$host" \( -path '*/CMakeFiles' -o -path '*/_deps/*-src' -o -path '*/_deps/*-subbuild' \) -prune -o \
        -type f \( -perm -u+x -o -name '*.a' -o -name '*.lib' -o -name '*.dll' -o -name '*.exe' \) -print |
        sed 's|.*/||' | sort -u
}

# The names of the tests that CTest finds in the host's build tree.
listed_tests() {
    ctest --test-dir "$host" -N | sed -n 's/^ *Test *#[0-9]*: *//p' | sort -u
}

rm -rf "$work"
mkdir -p "$work"
case "$mode" in
subdirectory)
    cmake -S "$hosts/add_subdirectory" -B "$host" "${options[@]}" -DVELLUM_TREE="$source" >/dev/null
    ;;
fetch)
    make_repository "$work/repository"
    cmake -S "$hosts/fetch_content" -B "$host" "${options[@]}" -DVELLUM_REPOSITORY="$work/repository" \
        -DVELLUM_TAG="$(git -C "$work/repository" rev-parse HEAD)" >/dev/null
    [ -f "$host/_deps/vellumnew-src/.git/HEAD" ] || fail "FetchContent made no clone in _deps/vellumnew-src"
    ;;
requested)
    cmake -S "$hosts/add_subdirectory" -B "$host" "${options[@]}" -DVELLUM_TREE="$source" \
        -DVELLUMNEW_BUILD_TESTS=ON -DVELLUMNEW_BUILD_BENCHMARKS=ON -DVELLUMNEW_BUILD_EXAMPLES=ON >/dev/null
    targets=$(ninja -C "$host" -t targets all)
    for name in $requested_targets; do
        grep -q "^$name:" <<<"$targets" || fail "asked for, VellumNew's tests bring no target $name"
    done
    listed_tests | grep -qx "$requested_test" || fail "asked for, VellumNew's tests are not CTest tests: no $requested_test"
    echo "subproject ($target, $mode): VellumNew's tests, benchmarks and examples come when asked for"
    exit 0
    ;;
*) fail "unknown mode" ;;
esac

cmake --build "$host" -j "$jobs" >/dev/null

targets=$(ninja -C "$host" -t targets all)
for name in $requested_targets; do
    ! grep -q "^$name:" <<<"$targets" || fail "VellumNew built $name for its host"
done
if grep -Eq '^([^:]*/)?(vellumnew|_deps/vellumnew-build)/(tests|bench|examples)/' <<<"$targets"; then
    fail "VellumNew added targets of its tests, benchmarks or examples: $(grep -E '/(tests|bench|examples)/' <<<"$targets" | head -3)"
fi
[ "$(built_files)" = "$(words "$expected_files")" ] ||
    fail "the build holds $(built_files | tr '\n' ' ')instead of $(words "$expected_files" | tr '\n' ' ')"
[ "$(listed_tests)" = "$(words "$expected_tests")" ] ||
    fail "CTest lists $(listed_tests | tr '\n' ' ')instead of the host's own $(words "$expected_tests" | tr '\n' ' ')"

ctest --test-dir "$host" --output-on-failure -j "$jobs" >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log" >&2; fail "the host's tests failed"; }
grep -E '^ *[0-9]+/[0-9]+ Test' "$work/ctest.log"

# The host has no install rules of its own, and VellumNew adds none.
cmake --install "$host" --prefix "$work/installed" >/dev/null
[ -z "$(find "$work/installed" -type f 2>/dev/null)" ] ||
    fail "the host's install holds $(find "$work/installed" -type f | head -3 | tr '\n' ' ')"

# Asked for, the host's install holds VellumNew's package, and a consumer
# finds it there with find_package.
if [ "$mode" = subdirectory ]; then
    cmake -S "$hosts/add_subdirectory" -B "$host" -DVELLUMNEW_INSTALL=ON >/dev/null
    cmake --build "$host" -j "$jobs" >/dev/null
    cmake --install "$host" --prefix "$work/package" >/dev/null
    cmake -S "$source/tests/package/consumer" -B "$work/consumer" "${options[@]}" \
        -DCMAKE_PREFIX_PATH="$work/package" >/dev/null
    cmake --build "$work/consumer" >/dev/null
    if [ "$target" = linux ]; then
        "$work/consumer/consumer"
    else
        cp "$work/package/bin/VellumNew.dll" "$work/consumer/"
        "$emulator" "$work/consumer/consumer.exe"
    fi
fi
echo "subproject ($target, $mode): the host builds, runs and installs with VellumNew's libraries and products only"
