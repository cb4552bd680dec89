/* A product filled beyond 2 GiB (a large-address-aware host under the
 * redirect) or to the top of the 4 GiB space (the preload library): blocks
 * from the break and mappings of their own up there keep their bytes and
 * belong to the heap, and once they are freed the space above the mark is
 * free again. Some blocks stay to the end, for the heap walk at exit
 * (VELLUM_CHECK_AT_EXIT=1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* The first address of the space that a plain host never has. */
static const uintptr_t HIGH_MARK = 0x80000000u;
#else
#include <dlfcn.h>
/* The last quarter of the 4 GiB space, where the system places mappings. */
static const uintptr_t HIGH_MARK = 0xC0000000u;
#endif

enum {
    BREAK_BLOCK = 200 * 1024, /* below the mapping threshold */
    MAPPED_BLOCK = 3 * 1024 * 1024,
    LARGE_BLOCK = 64 * 1024 * 1024,
    MAX_BLOCKS = 40000,
    MiB = 1024 * 1024,
};

static void* blocks[MAX_BLOCKS];
static size_t sizes[MAX_BLOCKS];
static int count;

static uint32_t stamp_of(int i) { return 0x9E3779B9u * (uint32_t)(i + 1); }

static void stamp(int i) {
    uint32_t* first = blocks[i];
    uint32_t* last = (uint32_t*)((char*)blocks[i] + sizes[i] - sizeof(uint32_t));
    *first = stamp_of(i);
    *last = ~stamp_of(i);
}

static int stamped(int i) {
    const uint32_t* first = blocks[i];
    const uint32_t* last = (const uint32_t*)((const char*)blocks[i] + sizes[i] - sizeof(uint32_t));
    return *first == stamp_of(i) && *last == ~stamp_of(i);
}

static int is_high(const void* p) { return (uintptr_t)p >= HIGH_MARK; }

/* Whether the heap says a block is its own; 1 where the product cannot tell. */
static int heap_owns(const void* p) {
#ifdef _WIN32
    typedef int (*owns_fn)(const void*);
    HMODULE redirect = GetModuleHandleA("VellumNew-redirect.dll");
    owns_fn owns =
        redirect != NULL ? (owns_fn)(void (*)(void))GetProcAddress(redirect, "vellum_redirect_owns") : NULL;
    return owns == NULL ? -1 : owns(p);
#else
    (void)p;
    return 1;
#endif
}

static int fail(const char* what, int i) {
    printf("high space: %s (block %d at %p)\n", what, i, i >= 0 ? blocks[i] : NULL);
    return 1;
}

int main(void) {
    /* Both kinds of block until the system refuses both. */
    int refused = 0;
    while (count < MAX_BLOCKS && refused < 2) {
        const size_t size = count % 4 == 3 ? MAPPED_BLOCK : BREAK_BLOCK;
        void* p = malloc(size);
        if (p == NULL) {
            ++refused;
            continue;
        }
        blocks[count] = p;
        sizes[count] = size;
        stamp(count);
        ++count;
    }
    int high_break = 0;
    int high_mapped = 0;
    /* Near the end the runtime's own heap may answer what the redirect's
     * refuses; only the heap's own blocks count. */
    for (int i = 0; i < count; ++i) {
        if (is_high(blocks[i]) && heap_owns(blocks[i]) != 0) {
            sizes[i] == MAPPED_BLOCK ? ++high_mapped : ++high_break;
        }
    }
    if (heap_owns(blocks[0]) < 0) {
        return fail("not running on the redirect", -1);
    }
    if (high_break == 0 || high_mapped == 0) {
        printf("high space: %d blocks from the break and %d mappings above the mark\n", high_break,
               high_mapped);
        return 1;
    }

    /* Every block above the mark goes but one in a hundred; the rest keep
     * their bytes. */
    int freed_high = 0;
    for (int i = 0; i < count; ++i) {
        if (!stamped(i)) {
            return fail("a block lost its bytes", i);
        }
        if (is_high(blocks[i]) && i % 100 != 0) {
            free(blocks[i]);
            blocks[i] = NULL;
            ++freed_high;
        }
    }
    /* The heap was full: a large block fits only where freed space went
     * back to the system in one piece. */
    void* large = malloc(LARGE_BLOCK);
    if (large == NULL) {
        return fail("no large block after the space above the mark was freed", -1);
    }
    free(large);
    /* The space is the heap's to hand out again; the fill packed it more
     * tightly than blocks freed in no order can be packed again. */
    int again = 0;
    for (int i = 0; i < count; ++i) {
        if (blocks[i] == NULL) {
            blocks[i] = malloc(sizes[i]);
            if (blocks[i] == NULL) {
                break;
            }
            stamp(i);
            ++again;
        }
    }
    if (again * 2 < freed_high) {
        printf("high space: %d of the %d blocks freed above the mark came back\n", again, freed_high);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (blocks[i] != NULL && !stamped(i)) {
            return fail("a block lost its bytes after the refill", i);
        }
    }
    /* Everything but every hundredth block goes; those stay for the walk. */
    for (int i = 0; i < count; ++i) {
        if (blocks[i] != NULL && i % 100 != 0) {
            free(blocks[i]);
        }
    }
    printf("high space checked: %d break blocks and %d mappings above the mark\n", high_break, high_mapped);
    return 0;
}
