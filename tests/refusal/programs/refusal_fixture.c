/* Brings about each kind of refused request in a real process, under the
 * preload library or the redirect, so that the report at a refusal can be
 * checked against the verdict the state of the process must give. Each
 * argument is a step FIXTURE/FUNCTION:
 *   heap_limit  a request above the product's own size limit (2.25 GiB)
 *   beyond      a request larger than the whole space (calloc: an
 *               overflowing product)
 *   commit      RLIMIT_AS set 32 MiB above what the process holds, then
 *               256 MiB asked (Linux)
 *   pieces      the space reserved in 1 MiB pieces, every other one given
 *               back, then 16 MiB asked
 *   used_up     the space filled with reservations of halving sizes, then
 *               16 MiB asked
 * and FUNCTION is malloc, calloc, realloc or aligned. Each step prints
 * "STEP refused" (or "STEP served"); the program allocates nothing else and
 * writes with the system's own calls, so that no other request is refused. */
#ifndef _WIN32
#define _GNU_SOURCE
#endif
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#define MIB ((size_t)1 << 20)
#define HEAP_LIMIT_REQUEST ((size_t)0x90000000u)
#define BEYOND_REQUEST ((size_t)0xfffff000u)
#define OVERFLOW_COUNT ((size_t)0x10000)
#define OVERFLOW_SIZE ((size_t)0x10001)
#define COMMIT_ROOM (32 * MIB)
#define COMMIT_REQUEST (256 * MIB)
#define SPACE_REQUEST (16 * MIB)
#define ALIGNMENT 64
#define PIECE MIB
#define PIECE_CAPACITY 4096
/* The stack's neighbourhood is left alone: it must still be able to grow. */
#define STACK_ROOM (8 * MIB)

static void say(const char* text) {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
#else
    if (write(STDOUT_FILENO, text, strlen(text)) < 0) {
        _exit(2);
    }
#endif
}

/* ---- the system's part: reservations with no memory behind them ---- */

#ifdef _WIN32
#define SPACE_END ((uintptr_t)0x80000000u)
#define SMALLEST_RESERVATION ((size_t)64 * 1024)

static void* reserve_at(uintptr_t at, size_t size) {
    return VirtualAlloc((void*)at, size, MEM_RESERVE, PAGE_NOACCESS);
}
static void* reserve_anywhere(size_t size) { return VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS); }
static void release(void* at, size_t size) {
    (void)size;
    VirtualFree(at, 0, MEM_RELEASE);
}
#else
#define SPACE_END ((uintptr_t)0xfff00000u)
#define SMALLEST_RESERVATION ((size_t)4096)

static void* reserve_at(uintptr_t at, size_t size) {
    void* got = mmap((void*)at, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                     -1, 0);
    return got == MAP_FAILED ? NULL : got;
}
static void* reserve_anywhere(size_t size) {
    void* got = mmap(NULL, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return got == MAP_FAILED ? NULL : got;
}
static void release(void* at, size_t size) { munmap(at, size); }
#endif

/* ---- the fixtures ---- */

static int checkerboard_made;
static int space_filled;

/* Every free 1 MiB step of the space reserved, then every other one given
 * back: half the space free, no free range much above 1 MiB. */
static void make_checkerboard(void) {
    static void* pieces[PIECE_CAPACITY];
    size_t count = 0;
    const uintptr_t stack = (uintptr_t)&count;
    if (checkerboard_made) {
        return;
    }
    checkerboard_made = 1;
    for (uintptr_t at = PIECE; at < SPACE_END && count < PIECE_CAPACITY; at += PIECE) {
        if (at + PIECE + STACK_ROOM > stack && at < stack + STACK_ROOM) {
            continue;
        }
        void* got = reserve_at(at, PIECE);
        if (got == (void*)at) {
            pieces[count++] = got;
        } else if (got != NULL) {
            release(got, PIECE);
        }
    }
    for (size_t i = 0; i < count; i += 2) {
        release(pieces[i], PIECE);
    }
}

/* Reservations of halving sizes until not even the smallest fits. */
static void fill_space(void) {
    if (space_filled) {
        return;
    }
    space_filled = 1;
    for (size_t size = (size_t)1 << 30; size >= SMALLEST_RESERVATION; size /= 2) {
        while (reserve_anywhere(size) != NULL) {
        }
    }
}

#ifndef _WIN32
/* The address space the process holds, as RLIMIT_AS counts it. */
static rlim_t address_space_held(void) {
    char text[64] = {0};
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0 || read(fd, text, sizeof text - 1) <= 0) {
        say("cannot read /proc/self/statm\n");
        _exit(2);
    }
    close(fd);
    return (rlim_t)strtoul(text, NULL, 10) * (rlim_t)sysconf(_SC_PAGESIZE);
}

static void limit_address_space(rlim_t limit) {
    struct rlimit r = {limit, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &r) != 0) {
        say("setrlimit failed\n");
        _exit(2);
    }
}
#endif

/* ---- the requests ---- */

static void* small_block;  /* made at the start, for realloc */

static void* ask(const char* function, size_t size, int overflow) {
    if (strcmp(function, "calloc") == 0) {
        return overflow ? calloc(OVERFLOW_COUNT, OVERFLOW_SIZE) : calloc(1, size);
    }
    if (strcmp(function, "realloc") == 0) {
        return realloc(small_block, size);
    }
    if (strcmp(function, "aligned") == 0) {
#ifdef _WIN32
        return _aligned_malloc(size, ALIGNMENT);
#else
        void* block = NULL;
        return posix_memalign(&block, ALIGNMENT, size) == 0 ? block : NULL;
#endif
    }
    return malloc(size);
}

static int step(const char* fixture, const char* function) {
    size_t size = SPACE_REQUEST;
    int overflow = 0;
    if (strcmp(fixture, "heap_limit") == 0) {
        size = HEAP_LIMIT_REQUEST;
    } else if (strcmp(fixture, "beyond") == 0) {
        size = BEYOND_REQUEST;
        overflow = 1;
    } else if (strcmp(fixture, "pieces") == 0) {
        make_checkerboard();
    } else if (strcmp(fixture, "used_up") == 0) {
        fill_space();
#ifndef _WIN32
    } else if (strcmp(fixture, "commit") == 0) {
        limit_address_space(address_space_held() + COMMIT_ROOM);
        size = COMMIT_REQUEST;
#endif
    } else {
        say("unknown fixture\n");
        return 0;
    }
    void* block = ask(function, size, overflow);
#ifndef _WIN32
    if (strcmp(fixture, "commit") == 0) {
        limit_address_space(RLIM_INFINITY);
    }
#endif
    return block == NULL;
}

int main(int argc, char** argv) {
    int all_refused = 1;
    small_block = malloc(ALIGNMENT);
    for (int i = 1; i < argc; ++i) {
        char fixture[32] = {0};
        const char* slash = strchr(argv[i], '/');
        if (slash == NULL || (size_t)(slash - argv[i]) >= sizeof fixture) {
            say("a step is FIXTURE/FUNCTION\n");
            return 2;
        }
        memcpy(fixture, argv[i], (size_t)(slash - argv[i]));
        const int refused = step(fixture, slash + 1);
        all_refused &= refused;
        say(argv[i]);
        say(refused ? " refused\n" : " served\n");
    }
    free(small_block);
    return all_refused ? 0 : 1;
}
