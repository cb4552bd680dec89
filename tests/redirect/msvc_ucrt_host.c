/* A program built the way the other 32-bit Windows toolchain builds one:
 * clang in its Microsoft mode, linked by lld-link against ucrtbase.dll (the
 * universal runtime, through an import library made from ucrtbase.def) and
 * against VellumNew-redirect.lib. It has no start-up code of its own, so it
 * declares what it calls; its exit code is the number of failed checks. */
typedef __SIZE_TYPE__ size_t;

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
__declspec(dllimport) int vellum_redirect_active(void);
__declspec(dllimport) int vellum_redirect_owns(const void* block);

enum { SMALL = 100, LARGE = 200000, ALIGNMENT = 4096 };

static int all_equal(const unsigned char* bytes, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != value) {
            return 0;
        }
    }
    return 1;
}

int host_entry(void) {
    int failures = vellum_redirect_active() != 1;

    unsigned char* block = malloc(SMALL);
    failures += block == 0 || !vellum_redirect_owns(block) || _msize(block) < SMALL;
    for (int i = 0; i < SMALL; i++) {
        block[i] = 0x3C;
    }
    block = realloc(block, LARGE);
    failures += block == 0 || !all_equal(block, SMALL, 0x3C);
    free(block);

    unsigned char* zeroed = calloc(10, 10);
    failures += zeroed == 0 || !all_equal(zeroed, 100, 0);
    zeroed[99] = 7;
    zeroed = _recalloc(zeroed, 1000, 10);
    failures += zeroed == 0 || zeroed[99] != 7 || !all_equal(zeroed + 100, 9900, 0);
    free(zeroed);

    char* copy = _strdup("made inside the universal runtime");
    failures += copy == 0 || !vellum_redirect_owns(copy);
    free(copy);

    void* aligned = _aligned_malloc(SMALL, ALIGNMENT);
    failures += aligned == 0 || ((size_t)aligned & (ALIGNMENT - 1)) != 0 || !vellum_redirect_owns(aligned);
    failures += _aligned_msize(aligned, ALIGNMENT, 0) < SMALL;
    _aligned_free(aligned);
    return failures;
}
