/* VellumNewStatistics.h: what a product that serves a process's allocations
 * from VellumNew's heap can tell about that heap, for C and C++.
 *
 * Byte figures are 32-bit: the heap lives in a 32-bit address space and
 * counts its own bytes in 32-bit words, so none of them can reach 4 GiB.
 * The two call counters are 64-bit: they grow with every call for the life
 * of the process, and a 32-bit count of calls would wrap within minutes of
 * busy allocation.
 *
 * The 64-bit fields begin on a multiple of 8 and the record's size is a
 * multiple of 8, so that compilers that align 64-bit members to 4 bytes
 * (GCC on i386) and those that align them to 8 (the Microsoft compiler) lay
 * the record out alike. */
#ifndef VELLUMNEW_STATISTICS_H
#define VELLUMNEW_STATISTICS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VellumNewStatistics {
    /* sizeof(VellumNewStatistics) as the library knows it. */
    uint32_t size;

    /* Blocks handed out and not yet released, in chunk bytes: a block in the
     * break space counts its chunk (the payload plus one header word, rounded
     * up to the chunk alignment), a block with a mapping of its own counts
     * the whole mapping. in_use_peak_bytes is the highest value since the
     * process started. */
    uint32_t in_use_bytes;
    uint32_t in_use_peak_bytes;

    /* Memory the heap holds from the system: committed pages and reserved
     * address space, each counting the break's ranges, the mappings made in
     * place of the break and the chunks with mappings of their own. */
    uint32_t committed_bytes;
    uint32_t reserved_bytes;

    /* The break space: what the emulated break has handed to the heap plus
     * the mappings made in its place when it could not grow. */
    uint32_t break_bytes;

    /* Chunks with mappings of their own: their total size and their number. */
    uint32_t mapped_bytes;
    uint32_t mapped_chunks;

    /* The highest values of mapped_bytes and mapped_chunks so far, and of
     * break_bytes + mapped_bytes as the heap counts them while it grows. */
    uint32_t mapped_peak_bytes;
    uint32_t mapped_peak_chunks;
    uint32_t system_peak_bytes;

    /* Free space inside the heap: every chunk on a fast list or in a bin and
     * the top chunk (counted once when it has a size). */
    uint32_t free_bytes;
    uint32_t free_chunks;

    /* The part of the free space that waits on the fast lists, uncoalesced. */
    uint32_t fast_bytes;
    uint32_t fast_chunks;

    /* The top chunk: the free end of the break space that trimming can give
     * back. */
    uint32_t top_bytes;

    /* The largest single free chunk, the top chunk included. */
    uint32_t largest_free_chunk;

    /* Heap bytes that are neither free nor in a block: the gaps and fence
     * words at the ends of separate stretches of break space, that is
     * break_bytes + mapped_bytes - free_bytes - in_use_bytes. Blocks taken
     * from the same heap by another way (dlmalloc) count here; blocks given
     * back by another way (dlfree) could make it negative, and it reads 0. */
    uint32_t overhead_bytes;

    /* How many times the product's calls took the heap lock, and how many
     * times a thread found the lock held by another and had to wait for it
     * (the lock keeps this count in 32 bits, so it wraps at 2^32). */
    uint64_t lock_acquisitions;
    uint64_t lock_waits;

    /* The process's address space, from the system's list of its regions as
     * the record is filled, so that a program can ask before it tries a large
     * request: the free bytes a new mapping could take (on Windows, a free
     * run's start below the next 64 KiB step is left out: no reservation can
     * begin there), the largest free range (where it starts and its size),
     * and how many free ranges of 64 KiB or more there are. All 0 when the
     * list cannot be read. */
    uint32_t address_space_free_bytes;
    uint32_t address_space_largest_free_base;
    uint32_t address_space_largest_free_bytes;
    uint32_t address_space_free_ranges;
} VellumNewStatistics;

/* The record's size before the address-space figures were added: the first
 * 88 bytes, up to and including lock_waits. */
#define VELLUMNEW_STATISTICS_FIRST_SIZE 88u

/* Fills *out with the figures of the process's heap, taking the heap lock
 * for the walk. Set out->size to sizeof(VellumNewStatistics) first to have
 * the whole record filled, the address-space figures with it; any other
 * size is taken for a record of the first layout, of which only the first
 * VELLUMNEW_STATISTICS_FIRST_SIZE bytes are written (size then reads that),
 * so that programs built before the address-space figures are never written
 * past their record. Returns 0, or -1 with errno EINVAL when out is null.
 * Exported by the products that replace a process's allocator
 * (libVellumNew-malloc.so on Linux, VellumNew-redirect.dll on Windows). */
int vellum_malloc_statistics(VellumNewStatistics* out);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
static_assert(sizeof(VellumNewStatistics) % 8 == 0, "the same size under every compiler");
static_assert(offsetof(VellumNewStatistics, address_space_free_bytes) == VELLUMNEW_STATISTICS_FIRST_SIZE,
              "the first layout ends where the address-space figures begin");
static_assert(offsetof(VellumNewStatistics, lock_acquisitions) % 8 == 0, "64-bit fields on 8 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(VellumNewStatistics) % 8 == 0, "the same size under every compiler");
_Static_assert(offsetof(VellumNewStatistics, lock_acquisitions) % 8 == 0, "64-bit fields on 8 bytes");
#endif

#endif /* VELLUMNEW_STATISTICS_H */
