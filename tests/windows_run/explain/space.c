/* A program on msvcrt that prints the user address space it was given, in
 * MiB: built with and without the large-address-aware mark, it tells what
 * --explain should say of it. */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#define BYTES_PER_MIB (1u << 20)

int main(void) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint64_t top = (uint64_t)(uintptr_t)info.lpMaximumApplicationAddress + 1;
    printf("%u\n", (unsigned)((top + BYTES_PER_MIB - 1) / BYTES_PER_MIB));
    return 0;
}
