/* The heap functions of the C runtime this program is built on (HOST_RUNTIME,
 * one build per runtime): resizes that grow, zeroed blocks, sizes, the
 * aligned family, operator new and delete under the runtime's own names, the
 * runtime's errno and new-handler rules, and threads. Standard output is the
 * same with and without the redirect; with it, every block must be the
 * redirect's, the runtime listed as diverted and the redirect active for this
 * program, which standard error and the exit code tell. Functions that a
 * runtime does not export are looked up by name and skipped. */
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "redirect_probe.h"
#include "runtime_probe.h"

#define HUGE_SIZE ((size_t)0xFFFFFF00u)
#define HALF_SPACE ((size_t)0x80000000u)
#define LARGEST_GROWTH ((size_t)4 << 20)
#define THREADS 4
#define ROUNDS_PER_THREAD 20000
#define LIVE_PER_THREAD 64

typedef void (*any_function)(void);
typedef int(__cdecl* new_handler)(size_t);
typedef new_handler(__cdecl* set_handler_function)(new_handler);
typedef int(__cdecl* set_mode_function)(int);
typedef void*(__cdecl* new_function)(size_t);
typedef void(__cdecl* delete_function)(void*);
typedef void*(__cdecl* new_debug_function)(size_t, int, const char*, int);
typedef void*(__cdecl* recalloc_function)(void*, size_t, size_t);
typedef size_t(__cdecl* aligned_size_function)(void*, size_t, size_t);

static HMODULE runtime;
static redirect_owns_function owns;
static int failures;
static int handler_calls;

static any_function export_of(const char* name) { return (any_function)GetProcAddress(runtime, name); }

/* A block that should be the redirect's but is not. */
static void expect_owned(const void* block, const char* what) {
    if (owns != NULL && block != NULL && !owns(block)) {
        if (failures < 5) {
            fprintf(stderr, "runtime_surface: %s at %p is not the redirect's\n", what, block);
        }
        failures++;
    }
}

static unsigned checksum(const unsigned char* bytes, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum = sum * 31 + bytes[i];
    }
    return sum;
}

static int all_zero(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

/* A block grown by realloc from 16 bytes to 4 MiB, keeping what it held. */
static void growth(void) {
    size_t size = 16;
    unsigned char* block = malloc(size);
    memset(block, 0x5A, size);
    int kept = 1;
    while (size < LARGEST_GROWTH) {
        const unsigned before = checksum(block, size);
        block = realloc(block, size * 2);
        expect_owned(block, "a block grown by realloc");
        kept = kept && block != NULL && checksum(block, size) == before;
        memset(block + size, (int)(size % 251), size);
        size *= 2;
    }
    block = realloc(block, 100);
    kept = kept && block != NULL && block[15] == 0x5A && block[99] == 64;
    free(block);
    printf("realloc growth to %u bytes and back: %s\n", (unsigned)size, kept ? "kept" : "LOST");
}

static void zeroed(void) {
    unsigned char* block = calloc(1000, 7);
    expect_owned(block, "a calloc block");
    printf("calloc(1000, 7) zeroed: %d\n", block != NULL && all_zero(block, 7000));
    recalloc_function recalloc = (recalloc_function)export_of("_recalloc");
    if (recalloc != NULL) {
        memset(block, 0xEE, 7000);
        block = recalloc(block, 3000, 7);
        expect_owned(block, "a _recalloc block");
        printf("_recalloc keeps and zeroes: %d\n",
               block != NULL && block[6999] == 0xEE && all_zero(block + 7000, 14000));
    }
    free(block);
}

static void sizes(void) {
    unsigned char* block = malloc(1000);
    expect_owned(block, "a malloc block");
    printf("_msize(malloc(1000)) >= 1000: %d\n", _msize(block) >= 1000);
    void* shrunk = _expand(block, 500);
    printf("_expand to 500 in place: %d, _msize >= 500: %d\n", shrunk == block, _msize(block) >= 500);
    free(block);
}

static void aligned(void) {
    int right = 1;
    for (size_t alignment = 8; alignment <= 8192; alignment *= 2) {
        unsigned char* block = _aligned_malloc(300, alignment);
        expect_owned(block, "an _aligned_malloc block");
        right = right && block != NULL && ((uintptr_t)block & (alignment - 1)) == 0;
        memset(block, 0x33, 300);
        block = _aligned_realloc(block, 30000, alignment);
        right = right && block != NULL && ((uintptr_t)block & (alignment - 1)) == 0 && block[299] == 0x33;
        _aligned_free(block);
    }
    unsigned char* offset = _aligned_offset_malloc(100, 64, 16);
    expect_owned(offset, "an _aligned_offset_malloc block");
    right = right && offset != NULL && ((uintptr_t)(offset + 16) & 63) == 0;
    offset = _aligned_offset_realloc(offset, 5000, 64, 16);
    right = right && offset != NULL && ((uintptr_t)(offset + 16) & 63) == 0;
    _aligned_free(offset);
    printf("aligned blocks 8 to 8192, offset 16 of 64: %s\n", right ? "aligned" : "MISALIGNED");

    /* Wine's 8.0 and later runtimes export _aligned_recalloc as a stub that
     * ends the process, so only _aligned_msize is called here. */
    aligned_size_function aligned_size = (aligned_size_function)export_of("_aligned_msize");
    if (aligned_size != NULL) {
        unsigned char* block = _aligned_malloc(10000, 128);
        printf("_aligned_msize >= 10000: %d\n", aligned_size(block, 128, 0) >= 10000);
        _aligned_free(block);
    }
}

/* operator new and delete, plain and array, and new with a file and line
 * where the runtime exports it (its delete is a stub that ends the process
 * in Wine's 11.0 and 12.0 runtimes: the plain delete frees that block, as a
 * release runtime defines). */
static void operators(void) {
    static const char* const NEWS[] = {"??2@YAPAXI@Z", "??_U@YAPAXI@Z"};
    static const char* const DELETES[] = {"??3@YAXPAX@Z", "??_V@YAXPAX@Z"};
    static const char* const DEBUG_NEWS[] = {"??2@YAPAXIHPBDH@Z", "??_U@YAPAXIHPBDH@Z"};
    for (int form = 0; form < 2; form++) {
        new_function make = (new_function)export_of(NEWS[form]);
        delete_function release = (delete_function)export_of(DELETES[form]);
        void* block = make(48);
        expect_owned(block, NEWS[form]);
        printf("%s: %s\n", NEWS[form], block != NULL ? "block" : "null");
        release(block);
        new_debug_function make_debug = (new_debug_function)export_of(DEBUG_NEWS[form]);
        if (make_debug != NULL) {
            void* debug_block = make_debug(48, 1, __FILE__, __LINE__);
            expect_owned(debug_block, DEBUG_NEWS[form]);
            release(debug_block);
        }
    }
}

static int refusing_handler(size_t size) {
    (void)size;
    handler_calls++;
    return 0;
}

static void report(const char* what, const void* result) {
    printf("%-40s %s errno %d handler %d\n", what, result == NULL ? "null" : "block", errno, handler_calls);
    errno = 0;
    handler_calls = 0;
}

/* Requests that cannot be met and arguments the runtime refuses. */
static void rules(void) {
    set_handler_function set_handler =
        (set_handler_function)export_of("?_set_new_handler@@YAP6AHI@ZP6AHI@Z@Z");
    set_mode_function set_mode = (set_mode_function)export_of("?_set_new_mode@@YAHH@Z");
    set_handler(refusing_handler);
    char* kept = malloc(100);
    strcpy(kept, "kept");
    errno = 0;
    report("malloc(huge)", malloc(HUGE_SIZE));
    report("calloc(overflowing)", calloc(HALF_SPACE, 4));
    report("realloc(block, huge)", realloc(kept, HUGE_SIZE));
    printf("%-40s %s\n", "the block after a refused realloc", kept);
    report("_aligned_malloc(10, 3)", _aligned_malloc(10, 3));
    report("_aligned_malloc(huge, 16)", _aligned_malloc(HUGE_SIZE, 16));
    set_mode(1);
    report("malloc(huge), new mode 1", malloc(HUGE_SIZE));
    report("calloc(huge, 1), new mode 1", calloc(HUGE_SIZE, 1));
    set_mode(0);
    void* small = malloc(10);
    report("malloc(10) leaves errno alone", small);
    report("realloc(block, 0)", realloc(small, 0));
    free(NULL);
    report("free(null)", NULL);
    free(kept);
    set_handler(NULL);
}

static DWORD WINAPI churn(LPVOID argument) {
    const unsigned seed = (unsigned)(uintptr_t)argument;
    unsigned char* live[LIVE_PER_THREAD] = {0};
    unsigned state = seed * 2654435761u + 1;
    unsigned long sum = 0;
    for (int round = 0; round < ROUNDS_PER_THREAD; round++) {
        state = state * 1103515245u + 12345u;
        const int slot = (int)(state >> 8) % LIVE_PER_THREAD;
        const size_t size = 8 + (state >> 16) % 2000;
        if (live[slot] != NULL) {
            sum += live[slot][0];
            free(live[slot]);
        }
        live[slot] = malloc(size);
        live[slot][0] = (unsigned char)size;
    }
    expect_owned(live[0], "a block made on a thread");
    for (int slot = 0; slot < LIVE_PER_THREAD; slot++) {
        free(live[slot]);
    }
    return (DWORD)sum;
}

static void threads(void) {
    HANDLE handles[THREADS];
    for (int t = 0; t < THREADS; t++) {
        handles[t] = CreateThread(NULL, 0, churn, (LPVOID)(uintptr_t)(t + 1), 0, NULL);
    }
    WaitForMultipleObjects(THREADS, handles, TRUE, INFINITE);
    unsigned long total = 0;
    for (int t = 0; t < THREADS; t++) {
        DWORD code = 0;
        GetExitCodeThread(handles[t], &code);
        total += code;
        CloseHandle(handles[t]);
    }
    printf("threads %d x %d rounds: %lu\n", THREADS, ROUNDS_PER_THREAD, total);
}

/* With the redirect in the process: the runtime is listed as diverted, and
 * the redirect is active for this program. */
static void check_census(void) {
    char reason[64] = "";
    const int fate = redirect_runtime_fate(HOST_RUNTIME, reason);
    if (fate != 1 || !redirect_is_active()) {
        fprintf(stderr, "runtime_surface: %s listed as %d (%s), active %d\n", HOST_RUNTIME, fate, reason,
                redirect_is_active());
        failures++;
    }
}

int main(void) {
    runtime = GetModuleHandleA(HOST_RUNTIME);
    if (runtime == NULL) {
        printf("%s is not loaded\n", HOST_RUNTIME);
        return 1;
    }
    owns = redirect_owns_query();
    if (owns != NULL) {
        check_census();
    }
    growth();
    zeroed();
    sizes();
    aligned();
    operators();
    rules();
    threads();
    if (owns != NULL) {
        fprintf(stderr, "runtime_surface: %s on the redirect, %d failures\n", HOST_RUNTIME, failures);
    }
    return failures == 0 ? 0 : 1;
}
