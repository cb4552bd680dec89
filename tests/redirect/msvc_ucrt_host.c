/* A program built the way the other 32-bit Windows toolchain builds one:
 * clang in its Microsoft mode, linked by lld-link against ucrtbase.dll (the
 * universal runtime, through an import library made from ucrtbase.def) and
 * against VellumNew-redirect.lib. It has no start-up code of its own, so it
 * declares what it calls; its exit code is the number of failed checks. */
typedef __SIZE_TYPE__ size_t;

/* With dllimport the calls go through pointers in the import table, to ucrtbase for the runtime's
   functions and to the redirect for the two vellum ones. No header checks these declarations, so
   they must match the real functions exactly. */
__declspec(dllimport) void* malloc(size_t size);
__declspec(dllimport) void* calloc(size_t count, size_t size);
__declspec(dllimport) void* realloc(void* block, size_t size);
__declspec(dllimport) void free(void* block);
__declspec(dllimport) size_t _msize(void* block);
__declspec(dllimport) void* _recalloc(void* block, size_t count, size_t size);
__declspec(dllimport) char* _strdup(const char* text);
__declspec(dllimport) void* _aligned_malloc(size_t size, size_t alignment);
__declspec(dllimport) size_t _aligned_msize(void* block, size_t alignment, size_t offset);
__declspec(dllimport) void _aligned_free(void* block);
__declspec(dllimport) void* _aligned_offset_malloc(size_t size, size_t alignment, size_t offset);
__declspec(dllimport) void* _aligned_realloc(void* block, size_t size, size_t alignment);
__declspec(dllimport) void* _aligned_recalloc(void* block, size_t count, size_t size, size_t alignment);
__declspec(dllimport) void* _expand(void* block, size_t size);
__declspec(dllimport) int vellum_redirect_active(void);
__declspec(dllimport) int vellum_redirect_owns(const void* block);

/* ALIGNMENT must stay a power of two, because ALIGNMENT - 1 serves as the mask for the low address
   bits. */
enum { SMALL = 100, LARGE = 200000, ALIGNMENT = 4096 };

static int all_equal(const unsigned char* bytes, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != value) {
            return 0;
        }
    }
    return 1;
}

/* Each check adds 0 or 1 to failures, even where it joins several conditions with ||, so the exit
   code counts failed statements, not conditions. */
int host_entry(void) {
    int failures = vellum_redirect_active() != 1;

    unsigned char* block = malloc(SMALL);
    /* The null test comes first, so a failed malloc is counted without its pointer reaching
       _msize. The size may be larger than what was asked for. */
    failures += block == 0 || !vellum_redirect_owns(block) || _msize(block) < SMALL;
    for (int i = 0; i < SMALL; i++) {
        block[i] = 0x3C;
    }
    block = realloc(block, LARGE);
    /* Only the first 100 bytes were written, so only those are compared after the growth to
       200000. */
    failures += block == 0 || !all_equal(block, SMALL, 0x3C);
    free(block);

    unsigned char* zeroed = calloc(10, 10);
    failures += zeroed == 0 || !all_equal(zeroed, 100, 0);
    /* Marks the last of the 100 old bytes, so that the check below finds the exact border between
       what is kept and what is added. */
    zeroed[99] = 7;
    /* 1000 * 10 = 10000 bytes: the 100 old ones are kept and the 9900 after them must be zero. */
    zeroed = _recalloc(zeroed, 1000, 10);
    failures += zeroed == 0 || zeroed[99] != 7 || !all_equal(zeroed + 100, 9900, 0);
    free(zeroed);

    char* copy = _strdup("made inside the universal runtime");
    /* The allocation happens inside the runtime, not through this program's import of malloc, so
       ownership shows that such inner calls are diverted too. */
    failures += copy == 0 || !vellum_redirect_owns(copy);
    free(copy);

    void* aligned = _aligned_malloc(SMALL, ALIGNMENT);
    failures += aligned == 0 || ((size_t)aligned & (ALIGNMENT - 1)) != 0 || !vellum_redirect_owns(aligned);
    /* The alignment and offset must be those the block was made with; a plain _aligned_malloc
       block has offset 0. */
    failures += _aligned_msize(aligned, ALIGNMENT, 0) < SMALL;
    ((unsigned char*)aligned)[SMALL - 1] = 9;
    /* The block may move as it grows, so its alignment is tested again along with its last old
       byte. */
    aligned = _aligned_realloc(aligned, LARGE, ALIGNMENT);
    failures +=
        aligned == 0 || ((size_t)aligned & (ALIGNMENT - 1)) != 0 || ((unsigned char*)aligned)[SMALL - 1] != 9;
    _aligned_free(aligned);

    /* The offset block: the byte at the offset is aligned. */
    unsigned char* offset_block = _aligned_offset_malloc(SMALL, 64, 8);
    /* With alignment 64 and offset 8, the block's own address leaves 56 when divided by 64. */
    failures += offset_block == 0 || ((size_t)(offset_block + 8) & 63) != 0;
    _aligned_free(offset_block);

    /* A null block makes this a fresh allocation, here of 10 * 10 = 100 zeroed bytes. */
    unsigned char* zeroed_aligned = _aligned_recalloc(0, 10, 10, 64);
    failures += zeroed_aligned == 0 || !all_equal(zeroed_aligned, 100, 0);
    zeroed_aligned[0] = 5;
    zeroed_aligned = _aligned_recalloc(zeroed_aligned, 100, 10, 64);
    /* After growing to 100 * 10 = 1000 bytes, the first byte keeps its 5 and the 900 added bytes
       must be zero. */
    failures += zeroed_aligned == 0 || zeroed_aligned[0] != 5 || !all_equal(zeroed_aligned + 100, 900, 0);
    _aligned_free(zeroed_aligned);

    void* spacer = 0;
    unsigned char* expanded = malloc(SMALL);
    /* _expand never moves a block, so it needs free room behind it. Freeing these 2000 bytes
       leaves that room if the heap placed them right after the first block. */
    spacer = malloc(SMALL * 20);
    free(spacer);
    /* Success returns the same pointer, and the size must then reach 1000. On failure _expand
       returns null and leaves the block valid, so the free below is right in both cases. */
    failures += _expand(expanded, SMALL * 10) != expanded || _msize(expanded) < SMALL * 10;
    free(expanded);
    return failures;
}
