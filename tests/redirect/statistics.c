/* The redirect heap's figures through vellum_malloc_statistics: blocks made
 * by the runtime's malloc and freed by its free move the in-use bytes and
 * the peak, the lock counts every call, the heap's own figures agree with
 * one another, and the address-space figures name a free range indeed. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VellumNewRedirect.h"
#include "VellumNewStatistics.h"

#define BLOCKS 1000
#define BLOCK_SIZE 500
#define LARGE_SIZE (4 << 20)

static int failures;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

static VellumNewStatistics figures(void) {
    VellumNewStatistics s;
    s.size = sizeof s;
    expect(vellum_malloc_statistics(&s) == 0 && s.size == sizeof s, "the figures are filled");
    return s;
}

int main(void) {
    static void* blocks[BLOCKS];
    errno = 0;
    expect(vellum_malloc_statistics(NULL) == -1 && errno == EINVAL, "a null record is refused with EINVAL");
    /* A record of the first layout is filled to its end and no further. */
    unsigned char first[sizeof(VellumNewStatistics) + 8];
    memset(first, 0xA5, sizeof first);
    memset(first, 0, sizeof(uint32_t));
    expect(vellum_malloc_statistics((VellumNewStatistics*)first) == 0, "a first-layout record is filled");
    uint32_t first_size = 0;
    memcpy(&first_size, first, sizeof first_size);
    expect(first_size == VELLUMNEW_STATISTICS_FIRST_SIZE, "a first-layout record says its size");
    int untouched = 1;
    for (size_t i = VELLUMNEW_STATISTICS_FIRST_SIZE; i < sizeof first; i++) {
        untouched = untouched && first[i] == 0xA5;
    }
    expect(untouched, "nothing past a first-layout record is written");
    const VellumNewStatistics before = figures();
    for (int i = 0; i < BLOCKS; i++) {
        blocks[i] = malloc(BLOCK_SIZE);
    }
    void* large = malloc(LARGE_SIZE);
    const VellumNewStatistics held = figures();
    expect(held.in_use_bytes >= before.in_use_bytes + BLOCKS * BLOCK_SIZE + LARGE_SIZE, "in use grows");
    expect(held.in_use_peak_bytes >= held.in_use_bytes, "the peak is at least what is in use");
    expect(held.lock_acquisitions >= before.lock_acquisitions + BLOCKS + 1, "each call takes the lock");
    expect(held.mapped_chunks >= 1 && held.mapped_bytes >= LARGE_SIZE, "the large block has a mapping");
    expect(held.committed_bytes >= held.in_use_bytes && held.reserved_bytes >= held.committed_bytes,
           "reserved covers committed covers in use");
    for (int i = 0; i < BLOCKS; i++) {
        free(blocks[i]);
    }
    free(large);
    const VellumNewStatistics after = figures();
    expect(after.in_use_bytes == before.in_use_bytes, "in use falls back");
    expect(after.in_use_peak_bytes == held.in_use_peak_bytes, "the peak stays");
    expect(after.free_chunks >= 1 && after.largest_free_chunk <= after.free_bytes, "free space");
    expect(after.lock_waits >= before.lock_waits, "the wait count never falls");
    /* The largest free range the record names takes a reservation of its
     * whole size, and the next record's free bytes are fewer by it. */
    expect(after.address_space_free_ranges >= 1 && after.address_space_largest_free_bytes >= 64 * 1024 &&
               after.address_space_largest_free_bytes <= after.address_space_free_bytes,
           "the address space has free ranges");
    void* base = (void*)(uintptr_t)after.address_space_largest_free_base;
    void* reserved = VirtualAlloc(base, after.address_space_largest_free_bytes, MEM_RESERVE, PAGE_NOACCESS);
    expect(reserved == base, "the largest free range is reserved whole");
    const VellumNewStatistics spaced = figures();
    expect(spaced.address_space_free_bytes + after.address_space_largest_free_bytes ==
               after.address_space_free_bytes,
           "its bytes are free no more");
    VirtualFree(reserved, 0, MEM_RELEASE);
    printf("statistics: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
