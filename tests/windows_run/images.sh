# Hand-made images for the launcher's tests (sourced).

# A 64-bit image: an MZ header pointing at a PE header for x64 with a PE32+
# optional header's magic.
write_pe32_plus() {
    {
        printf 'MZ'
        head -c 58 /dev/zero
        printf '\x40\x00\x00\x00'
        printf 'PE\x00\x00\x64\x86'
        head -c 14 /dev/zero
        printf '\xf0\x00\x22\x00\x0b\x02'
        head -c 512 /dev/zero
    } >"$1"
}
