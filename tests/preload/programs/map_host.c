/* A process whose address space holds known things, for VELLUM_MAP: memory
 * of its own committed and reserved at fixed addresses, a large block (a
 * mapping of the heap's own), a run of small blocks in the break and a
 * second thread's stack, the thread blocked until the end. It
 * prints what the map must show in check_map.py's terms; the map is drawn
 * at exit. With "refuse", the space is then cut into pieces and a request
 * larger than any of them is refused: the map is drawn at that refusal and
 * kept at exit. */
#ifndef _WIN32
#define _GNU_SOURCE /* MAP_FIXED_NOREPLACE */
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define PROCESS_ID() ((unsigned long)GetCurrentProcessId())
#else
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>
#define PROCESS_ID() ((unsigned long)getpid())
#endif

#define MIB (1024u * 1024u)
#define COMMITTED_AT 0x30000000u
#define RESERVED_AT 0x38000000u
#define OWN_SIZE (8 * MIB)
#define LARGE_SIZE (16 * MIB)
#define SMALL_SIZE 1000u
#define SMALL_COUNT 8192u
#define STACK_SIZE (8 * MIB)

/* Reserving the whole space in pieces of PIECE_SIZE and giving every
 * fourth back leaves free ranges of at most two pieces: no room for a
 * request of REFUSED_SIZE, though plenty is free in all. */
#define PIECE_SIZE (16 * MIB)
#define PIECE_LIMIT 512
#define REFUSED_SIZE (64 * MIB)

static void* reserve_piece(void) {
#ifdef _WIN32
    return VirtualAlloc(NULL, PIECE_SIZE, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* p = mmap(NULL, PIECE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}

static void release_piece(void* p) {
#ifdef _WIN32
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, PIECE_SIZE);
#endif
}

static void* pieces[PIECE_LIMIT];

/* Returns how many pieces it reserved; every fourth is given back. */
static unsigned cut_space_into_pieces(void) {
    unsigned count = 0;
    while (count < PIECE_LIMIT && (pieces[count] = reserve_piece()) != NULL) {
        ++count;
    }
    for (unsigned i = 0; i < count; i += 4) {
        release_piece(pieces[i]);
    }
    return count;
}

static void* place(uintptr_t at, int commit) {
#ifdef _WIN32
    return VirtualAlloc((void*)at, OWN_SIZE, commit ? MEM_RESERVE | MEM_COMMIT : MEM_RESERVE,
                        commit ? PAGE_READWRITE : PAGE_NOACCESS);
#else
    void* p = mmap((void*)at, OWN_SIZE, commit ? PROT_READ | PROT_WRITE : PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}

/* Starts a thread that stays blocked until the process ends; returns the
 * lowest address of its stack's reservation. */
#ifdef _WIN32
static HANDLE started;

static DWORD WINAPI blocked_thread(void* stack_base) {
    MEMORY_BASIC_INFORMATION m = {0};
    VirtualQuery(&m, &m, sizeof m);
    *(void**)stack_base = m.AllocationBase;
    SetEvent(started);
    Sleep(INFINITE);
    return 0;
}

static void* start_blocked_thread(void) {
    static void* stack_base;
    started = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (started == NULL || CreateThread(NULL, STACK_SIZE, blocked_thread, &stack_base,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, NULL) == NULL) {
        return NULL;
    }
    WaitForSingleObject(started, INFINITE);
    return stack_base;
}
#else
static sem_t started;

static void* blocked_thread(void* unused) {
    (void)unused;
    sem_post(&started);
    for (;;) {
        pause();
    }
    return NULL;
}

static void* start_blocked_thread(void) {
    pthread_attr_t attributes;
    pthread_t thread;
    void* stack_base = NULL;
    size_t size = 0;
    if (sem_init(&started, 0, 0) != 0 || pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, STACK_SIZE) != 0 ||
        pthread_create(&thread, &attributes, blocked_thread, NULL) != 0) {
        return NULL;
    }
    sem_wait(&started);
    if (pthread_getattr_np(thread, &attributes) != 0 ||
        pthread_attr_getstack(&attributes, &stack_base, &size) != 0) {
        return NULL;
    }
    return stack_base;
}
#endif

/* The cell wholly inside [p, p + size) that comes first. */
static uintptr_t first_whole_cell(const void* p) { return ((uintptr_t)p + MIB - 1) & ~(uintptr_t)(MIB - 1); }

static void* small[SMALL_COUNT];

/* The file's own name, as the map's table lists it. */
static const char* base_name(const char* path) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    return name;
}

#ifdef _WIN32
#define SYSTEM_LIBRARY "kernel32.dll"
#else
#define SYSTEM_LIBRARY "libc.so.6"
#endif

int main(int argc, char** argv) {
    char* committed = place(COMMITTED_AT, 1);
    if (committed != (char*)COMMITTED_AT || place(RESERVED_AT, 0) != (void*)RESERVED_AT) {
        fprintf(stderr, "cannot place memory at %#x and %#x\n", COMMITTED_AT, RESERVED_AT);
        return 1;
    }
    memset(committed, 1, OWN_SIZE);
    char* large = malloc(LARGE_SIZE);
    for (unsigned i = 0; i < SMALL_COUNT; ++i) {
        small[i] = malloc(SMALL_SIZE);
    }
    if (large == NULL || small[SMALL_COUNT - 1] == NULL) {
        fprintf(stderr, "allocation refused\n");
        return 1;
    }
    memset(large, 2, LARGE_SIZE);
    void* stack = start_blocked_thread();
    if (stack == NULL) {
        fprintf(stderr, "cannot start the second thread\n");
        return 1;
    }
    printf("# pid %lu\n", PROCESS_ID());
    printf("expect %08x other_committed\n", COMMITTED_AT);
    printf("expect %08x other_committed\n", COMMITTED_AT + OWN_SIZE - MIB);
    printf("expect %08x other_reserved\n", RESERVED_AT);
    printf("expect %08x other_reserved\n", RESERVED_AT + OWN_SIZE - MIB);
    printf("expect %08lx heap_mapping\n", (unsigned long)first_whole_cell(large));
    printf("expect %08lx heap_mapping\n", (unsigned long)first_whole_cell(large) + 8 * MIB);
    /* 8 MiB of small blocks side by side: the cells in their middle are theirs. */
    printf("expect %08lx heap_in_use\n", (unsigned long)first_whole_cell(small[SMALL_COUNT / 2]));
    printf("expect %08lx thread_stack\n", (unsigned long)first_whole_cell(stack));
    printf("expect %08lx thread_stack\n", (unsigned long)first_whole_cell(stack) + 4 * MIB);
    printf("expect-class-at-least 9 %u\n", SMALL_COUNT);
    printf("expect-class-at-least mapped 1\n");
    printf("expect-image %s -\n", base_name(argc > 0 ? argv[0] : "?"));
    printf("expect-image %s -\n", SYSTEM_LIBRARY);
    if (argc > 1 && strcmp(argv[1], "refuse") == 0) {
        const unsigned count = cut_space_into_pieces();
        if (count < 8 || malloc(REFUSED_SIZE) != NULL) {
            fprintf(stderr, "%u pieces reserved, and a request of %u bytes was not refused\n", count,
                    REFUSED_SIZE);
            return 1;
        }
        printf("expect %08lx free\n", (unsigned long)first_whole_cell(pieces[4]));
        printf("expect %08lx other_reserved\n", (unsigned long)first_whole_cell(pieces[5]));
        printf(
            "expect-verdict-contains A request for %u bytes (%u.0 MiB) was refused: the address space is in "
            "pieces\n",
            REFUSED_SIZE, REFUSED_SIZE / MIB);
    }
    return 0;
}
