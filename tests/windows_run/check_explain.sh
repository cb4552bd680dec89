#!/usr/bin/env bash
# Checks vellum-run.exe --explain under Wine over programs built for it, and
# its refusals of what is not a 32-bit image.
#
#   check_explain.sh WINE_RUN LAUNCHER WORK_DIR MSVCRT UCRT STATIC DEBUG PLUGIN_HOST STATIC_PLUGIN_HOST
#                    TWENTY SPACE SPACE_LAA HEAP_HOST [DELAY]
set -uo pipefail
. "$(dirname "$0")/images.sh"

wine_run=$1 launcher=$2 work=$3 msvcrt=$4 ucrt=$5 static=$6 debug=$7 plugin_host=$8 static_plugin_host=$9
twenty=${10} space=${11} space_laa=${12} heap_host=${13} delay=${14:-}
rm -rf "$work" && mkdir -p "$work"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Sets status, out and err (CR LF made LF).
explain() {
    "$wine_run" "$launcher" --explain "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}

expect_status() {
    [[ $status -eq $1 ]] || fail "$2: exit status $status, expected $1; stdout: $out; stderr: $err"
}

expect_out() {
    grep -qF -- "$1" <<<"$out" || fail "$2: output lacks '$1': $out"
}

expect_no_out() {
    if grep -qF -- "$1" <<<"$out"; then
        fail "$2: output has '$1': $out"
    fi
}

expect_err() {
    grep -qF -- "$1" <<<"$err" || fail "$2: stderr lacks '$1': $err"
}

explain "$msvcrt"
expect_status 0 "msvcrt program"
expect_out "C runtimes linked:" "msvcrt program"
expect_out "msvcrt.dll: diverted (imported by explain_msvcrt.exe;" "msvcrt program"
expect_no_out "Not found" "msvcrt program"
expect_out "Verdict:
  diverted: msvcrt.dll (the C runtime's heap functions)" "msvcrt program"
# msvcrt imports HeapAlloc for its own malloc, which is diverted.
expect_no_out "not diverted" "msvcrt program"
# Explaining runs nothing: the program would say so.
expect_no_out "plain program ran" "msvcrt program"

explain "$ucrt"
expect_status 0 "ucrt program"
expect_out "ucrtbase.dll: diverted (imported by explain_ucrt.exe through its API sets" "ucrt program"
expect_no_out "api-ms-win-crt-heap-l1-1-0.dll (imported" "ucrt program"
expect_out "  diverted: ucrtbase.dll (the C runtime's heap functions)" "ucrt program"
expect_no_out "not diverted" "ucrt program"

explain "$static"
expect_status 0 "static program"
expect_out "No C runtime DLL: explain_static.exe" "static program"
expect_out "cannot be diverted" "static program"
expect_out "link VellumNew.dll and call dlmalloc/dlfree" "static program"
expect_out "rebuild it against a runtime DLL" "static program"
expect_no_out "C runtimes linked:" "static program"
expect_no_out "itself links no runtime DLL" "static program"
expect_out "  diverted: nothing" "static program"
expect_out "not diverted: explain_static.exe imports HeapAlloc from kernel32.dll directly: blocks from those calls stay on the process heap" \
    "static program"

explain "$debug"
expect_status 0 "debug-runtime program"
expect_out "msvcr90d.dll: left alone, a debug runtime: its blocks carry debug headers (imported by explain_debug.exe" \
    "debug-runtime program"
expect_no_out "msvcrt.dll: diverted (imported by explain_debug.exe" "debug-runtime program"
expect_out "  diverted: nothing
  not diverted: msvcr90d.dll (left alone)" "debug-runtime program"

# The program on msvcrt, its DLL on msvcr100, both found in the program's folder.
explain "$plugin_host"
expect_status 0 "program with a DLL on another runtime"
expect_out "msvcrt.dll: diverted (imported by explain_plugin_host.exe;" "program with a DLL on another runtime"
expect_out "msvcr100.dll: diverted (imported by explain_plugin.dll;" "program with a DLL on another runtime"
expect_no_out "itself links no runtime DLL" "program with a DLL on another runtime"
expect_out "  diverted: msvcrt.dll, msvcr100.dll (the C runtimes' heap functions)" "program with a DLL on another runtime"
expect_no_out "not diverted" "program with a DLL on another runtime"

# A program with no runtime DLL of its own that imports a DLL on one.
explain "$static_plugin_host"
expect_status 0 "static program with a DLL on a runtime"
expect_out "msvcr100.dll: diverted (imported by explain_plugin.dll;" "static program with a DLL on a runtime"
expect_out "explain_static_plugin_host.exe itself links no runtime DLL" "static program with a DLL on a runtime"
expect_no_out "No C runtime DLL" "static program with a DLL on a runtime"
expect_out "  diverted: msvcr100.dll (the C runtime's heap functions)" "static program with a DLL on a runtime"
expect_out "not diverted: any malloc of explain_static_plugin_host.exe's own" "static program with a DLL on a runtime"

# The same program alone in a folder: its DLL is missing.
cp "$plugin_host" "$work/lonely_host.exe"
explain "$work/lonely_host.exe"
expect_status 0 "missing DLL"
expect_out "Not found:" "missing DLL"
expect_out "explain_plugin.dll (imported by lonely_host.exe: the program will not start)" "missing DLL"

if [[ -n $delay ]]; then
    explain "$delay"
    expect_status 0 "delay-loaded DLL"
    expect_out "ghost.dll (imported by explain_delay.exe, delay-loaded: only a call into it fails)" "delay-loaded DLL"
    # Its delay-load name table, read as the import table is.
    expect_out "not diverted: explain_delay.exe imports RtlAllocateHeap from ntdll.dll directly" "delay-loaded DLL"
fi

# Every DLL of the system it imports is followed, and their own imports.
explain "$twenty"
expect_status 0 "twenty imports"
modules=$(sed -n 's/.*, \([0-9]*\) modules examined$/\1/p' <<<"$out")
[[ ${modules:-0} -gt 21 ]] || fail "twenty imports: ${modules:-no} modules examined: $out"
expect_no_out "Not found" "twenty imports"
# The system's DLLs call its heap themselves; that is not the program's doing.
expect_no_out "not diverted" "twenty imports"

# The address space --explain names is the one the program gets when run:
# each of the two prints its own, in MiB.
gib_of() {
    [[ $1 =~ ^[0-9]+$ ]] || return 1
    echo "$(($1 / 1024)) GiB"
}
plain_mib=$("$wine_run" "$space" </dev/null | tr -d '\r')
laa_mib=$("$wine_run" "$space_laa" </dev/null | tr -d '\r')
plain_space=$(gib_of "$plain_mib") || fail "address space: the plain program printed '$plain_mib'"
laa_space=$(gib_of "$laa_mib") || fail "address space: the marked program printed '$laa_mib'"
[[ $plain_space == "2 GiB" ]] || fail "address space: the plain program has $plain_space"
# On a 64-bit kernel a marked program gets the whole space under Wine, as
# under WOW64: the case this machine can show.
if [[ $(uname -m) == x86_64 && $laa_space != "4 GiB" ]]; then
    fail "address space: the marked program has $laa_space on a 64-bit kernel"
fi

explain "$space"
expect_status 0 "plain program's address space"
expect_out "Address space: $plain_space: explain_space.exe is not large-address-aware" "plain program's address space"
expect_out "marked so, it would have $laa_space here: link it with -Wl,--large-address-aware (MinGW)" \
    "plain program's address space"
expect_out "or /LARGEADDRESSAWARE (the Microsoft linker)" "plain program's address space"
expect_out "editbin /LARGEADDRESSAWARE" "plain program's address space"

explain "$space_laa"
expect_status 0 "marked program's address space"
expect_out "Address space: $laa_space: explain_space_laa.exe is large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE)" \
    "marked program's address space"
expect_no_out "-Wl,--large-address-aware" "marked program's address space"

# A DLL's mark does not count: the program's does.
explain "$(dirname "$plugin_host")/explain_plugin.dll"
expect_status 0 "a DLL's address space"
expect_out "Address space: the program that loads explain_plugin.dll decides" "a DLL's address space"
expect_no_out "GiB" "a DLL's address space"

# A program on msvcrt that calls HeapAlloc itself, with a DLL of its own that
# calls ntdll's heap: both named as staying on the process heap. The program
# imports a function of a long name from the DLL, read as any other.
explain "$heap_host"
expect_status 0 "program on the process heap"
expect_out "  diverted: msvcrt.dll (the C runtime's heap functions)" "program on the process heap"
expect_out "  not diverted: explain_heap_host.exe imports HeapAlloc and HeapReAlloc from kernel32.dll directly: blocks from those calls stay on the process heap" \
    "program on the process heap"
expect_out "  not diverted: explain_heap_plugin.dll imports RtlAllocateHeap from ntdll.dll directly: blocks from those calls stay on the process heap" \
    "program on the process heap"
expect_no_out "or on heaps it creates" "program on the process heap"
expect_no_out "heap host ran" "program on the process heap"

# A runtime shipped beside the program is still a runtime: its own calls to
# the system's heap are its malloc, which is diverted. (The heap DLL stands in
# for msvcr100.dll: the walk reads imports, never exports.)
mkdir -p "$work/app_local"
cp "$plugin_host" "$(dirname "$plugin_host")/explain_plugin.dll" "$work/app_local/"
cp "$(dirname "$heap_host")/explain_heap_plugin.dll" "$work/app_local/msvcr100.dll"
explain "$work/app_local/explain_plugin_host.exe"
expect_status 0 "runtime beside the program"
expect_out "msvcr100.dll: diverted (imported by explain_plugin.dll; " "runtime beside the program"
expect_out "app_local\msvcr100.dll)" "runtime beside the program"
expect_no_out "not diverted" "runtime beside the program"

# What is not a 32-bit image: each refusal with its own code and reason.
explain "$work/nonesuch.exe"
expect_status 127 "missing file"
expect_err "program not found" "missing file"

echo "not a program" >"$work/text.exe"
explain "$work/text.exe"
expect_status 121 "text file"
expect_err "no PE header" "text file"

: >"$work/empty.exe"
explain "$work/empty.exe"
expect_status 121 "empty file"

write_pe32_plus "$work/wide.exe"
explain "$work/wide.exe"
expect_status 126 "64-bit image"
expect_err "64-bit PE32+ image for x64" "64-bit image"

# A real program cut after its headers: the import table lies past the end.
head -c 1024 "$msvcrt" >"$work/cut.exe"
explain "$work/cut.exe"
expect_status 121 "truncated program"
expect_err "run outside the file" "truncated program"

# A real program whose import directory points far past its sections.
python3 - "$msvcrt" "$work/far_imports.exe" <<'PYTHON'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
# The import directory's address: after the signature, the file header and
# the optional header's first 96 bytes and the export directory's 8.
struct.pack_into("<I", image, pe + 4 + 20 + 96 + 8, 0xFFFFF000)
open(sys.argv[2], "wb").write(image)
PYTHON
explain "$work/far_imports.exe"
expect_status 121 "import directory past the end"
expect_err "run outside the file" "import directory past the end"

# A real program whose first imported DLL's name table points far past its
# sections: the program's own imports are read down to their functions.
python3 - "$msvcrt" "$work/far_names.exe" <<'PYTHON'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
optional = pe + 24
imports = struct.unpack_from("<I", image, optional + 96 + 8)[0]
for i in range(sections):
    header = optional + optional_size + 40 * i
    size, address, raw_size, raw = struct.unpack_from("<IIII", image, header + 8)
    if address <= imports < address + raw_size:
        # The descriptor's first field: the name table's address.
        struct.pack_into("<I", image, raw + imports - address, 0xFFFFF000)
        break
else:
    sys.exit("no section holds the import directory")
open(sys.argv[2], "wb").write(image)
PYTHON
explain "$work/far_names.exe"
expect_status 121 "function names past the end"
expect_err "run outside the file" "function names past the end"

# An e_lfanew that points far past the end of the file.
{
    printf 'MZ'
    head -c 58 /dev/zero
    printf '\xf0\xff\xff\x7f'
} >"$work/far.exe"
explain "$work/far.exe"
expect_status 121 "PE header past the end"

"$wine_run" "$launcher" --explain >"$work/out" 2>"$work/err" </dev/null
status=$?
out=$(tr -d '\r' <"$work/out")
err=$(tr -d '\r' <"$work/err")
expect_status 122 "--explain with no program"
expect_err "--explain takes one program" "--explain with no program"

if [[ $failures -gt 0 ]]; then
    echo "check_explain.sh: $failures failure(s)" >&2
    exit 1
fi
echo "explain checked"
