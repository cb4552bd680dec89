/* Blocks handed both ways between the program (on msvcrt, with the redirect
 * among its imports) and libraries loaded later with LoadLibrary: one over
 * msvcrt and one over ucrtbase, a runtime the process had not loaded before,
 * which the redirect must divert as it arrives. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VellumNewRedirect.h"

/* Below 256, so that the fill byte i differs for each block. */
#define BLOCKS 200
#define BLOCK_SIZE 700
#define LARGE_SIZE 400000

typedef void* (*allocate_function)(size_t);
typedef void* (*resize_function)(void*, size_t);
typedef size_t (*size_function)(void*);
typedef void (*release_function)(void*);
typedef void* (*allocate_aligned_function)(size_t, size_t);
typedef void* (*recalloc_function)(void*, size_t, size_t);
typedef size_t (*aligned_size_function)(void*, size_t);

/* Shared by all checks; a failed one is counted and the run goes on, except where hand_off or main
   returns early. */
static int failures;

static void expect(int condition, const char* library, const char* what) {
    if (!condition) {
        printf("FAILED (%s): %s\n", library, what);
        failures++;
    }
}

typedef void (*any_function)(void);

/* Passes on a null pointer when the library lacks the name, which hand_off uses to tell which
   optional functions exist. The caller must cast the result to the function's real type before
   calling it. */
static any_function export_of(HMODULE module, const char* name) {
    return (any_function)GetProcAddress(module, name);
}

static int all_zero(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

/* Runs every exchange against one library, and leaves the library loaded on return. The library's
   functions call its own runtime, while malloc, realloc and free written here go through the
   program's, so each block crosses between the two. */
static void hand_off(const char* library) {
    HMODULE module = LoadLibraryA(library);
    expect(module != NULL, library, "loads");
    if (module == NULL) {
        return;
    }
    allocate_function allocate = (allocate_function)export_of(module, "library_allocate");
    resize_function resize = (resize_function)export_of(module, "library_resize");
    size_function size = (size_function)export_of(module, "library_size");
    release_function release = (release_function)export_of(module, "library_release");
    allocate_aligned_function allocate_aligned =
        (allocate_aligned_function)export_of(module, "library_allocate_aligned");
    release_function release_aligned = (release_function)export_of(module, "library_release_aligned");

    /* The library's blocks: made there, grown and freed here. */
    unsigned char* theirs[BLOCKS];
    for (int i = 0; i < BLOCKS; i++) {
        /* Sizes run from 700 to 899 bytes, of which the first 700 are filled below. */
        theirs[i] = allocate(BLOCK_SIZE + (size_t)i);
        expect(theirs[i] != NULL && vellum_redirect_owns(theirs[i]), library, "its block is the redirect's");
        memset(theirs[i], i, BLOCK_SIZE);
    }
    for (int i = 0; i < BLOCKS; i++) {
        /* Odd blocks grow to 400000 bytes and even ones shrink to 350, so both directions are
           tried on blocks that the library made. */
        theirs[i] = realloc(theirs[i], i % 2 ? LARGE_SIZE : BLOCK_SIZE / 2);
        /* Byte 349 is the last that survives the shrink to 350, so one check serves both cases. */
        expect(theirs[i] != NULL && theirs[i][BLOCK_SIZE / 2 - 1] == (unsigned char)i, library, "grown here");
        /* The program's runtime and the library's are asked about the same block and must give the
           same answer. */
        expect(_msize(theirs[i]) == size(theirs[i]), library, "both sides agree on its size");
        free(theirs[i]);
    }
    /* The program's blocks: made here, grown and freed there. */
    for (int i = 0; i < BLOCKS; i++) {
        unsigned char* ours = malloc(BLOCK_SIZE);
        memset(ours, 0x77, BLOCK_SIZE);
        ours = resize(ours, LARGE_SIZE);
        /* Byte 699 is the last one of the original block, so it shows that the whole of it was
           copied. */
        expect(ours != NULL && ours[BLOCK_SIZE - 1] == 0x77, library, "grown there");
        release(ours);
    }
    void* aligned = allocate_aligned(BLOCK_SIZE, 4096);
    /* 4096 is a power of two, so an aligned address has its low twelve bits clear, which the mask
       4095 tests. */
    expect(aligned != NULL && ((size_t)aligned & 4095) == 0 && vellum_redirect_owns(aligned), library,
           "its aligned block");
    _aligned_free(aligned);
    /* The reverse of the pair above: aligned here, released by the library. */
    aligned = _aligned_malloc(BLOCK_SIZE, 128);
    release_aligned(aligned);

    recalloc_function recalloc = (recalloc_function)export_of(module, "library_recalloc");
    aligned_size_function aligned_size = (aligned_size_function)export_of(module, "library_aligned_size");
    /* The library exports these two only when it is built with HANDOFF_UCRT; otherwise the lookups
       give null and this part is passed over without a failure. */
    if (recalloc != NULL && aligned_size != NULL) {
        unsigned char* zeroed = calloc(10, 10);
        memset(zeroed, 0xEE, 100);
        /* Grows the block from 100 to 100 * 100 = 10000 bytes. Byte 99 must keep its 0xEE, and the
           9900 bytes from index 100 on must read as zero. */
        zeroed = recalloc(zeroed, 100, 100);
        expect(zeroed != NULL && zeroed[99] == 0xEE && all_zero(zeroed + 100, 9900), library,
               "_recalloc zeroes what it adds");
        free(zeroed);
        aligned = _aligned_malloc(BLOCK_SIZE, 64);
        /* At least, not equal: a heap may round a block's size up. */
        expect(aligned_size(aligned, 64) >= BLOCK_SIZE, library, "_aligned_msize");
        _aligned_free(aligned);
    }
    printf("%s: %d blocks each way\n", library, BLOCKS);
}

int main(void) {
    /* Without the redirect the ownership checks below would mean nothing, so the program stops
       here. */
    if (!vellum_redirect_active()) {
        printf("FAILED: the redirect is not active\n");
        return 1;
    }
    /* Must come before the second hand_off, whose library brings ucrtbase into the process.
       GetModuleHandleA only looks a module up and does not load it. */
    expect(GetModuleHandleA("ucrtbase.dll") == NULL, "program", "ucrtbase is not loaded before the library");
    hand_off("handoff_msvcrt.dll");
    hand_off("handoff_ucrt.dll");
    printf("handoff: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
