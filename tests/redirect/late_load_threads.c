/* The redirect loaded with LoadLibrary while four threads allocate, resize
 * and free through msvcrt: its entries are rewritten under their feet.
 * Every thread keeps a ring of blocks, each filled with a byte of its own,
 * so that blocks made before the load are resized and freed after it by the
 * runtime that owns them; every block's bytes are checked before it goes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "redirect_probe.h"

#define THREADS 4
#define RING 64
#define ROUNDS_BEFORE 20000
#define ROUNDS_AFTER 40000

struct worker {
    volatile LONG rounds;
    volatile LONG damaged;
    volatile LONG owned_after;
};

static struct worker workers[THREADS];
static volatile LONG stop;

static size_t size_for(unsigned x) { return 8 + x % 3000; }

static int intact(const unsigned char* block, size_t size, unsigned char value) {
    for (size_t i = 0; i < size; i++) {
        if (block[i] != value) {
            return 0;
        }
    }
    return 1;
}

static DWORD WINAPI churn(LPVOID argument) {
    struct worker* me = argument;
    unsigned char* blocks[RING] = {0};
    size_t sizes[RING] = {0};
    unsigned x = (unsigned)(me - workers) * 2654435761u + 1;
    for (unsigned round = 0; !stop; round++) {
        x = x * 1103515245u + 12345u;
        const unsigned slot = (x >> 8) % RING;
        const unsigned char value = (unsigned char)(slot + 1);
        if (blocks[slot] != NULL && !intact(blocks[slot], sizes[slot], value)) {
            InterlockedIncrement(&me->damaged);
        }
        if (blocks[slot] != NULL && round % 3 == 0) {
            const size_t size = size_for(x >> 12);
            unsigned char* resized = realloc(blocks[slot], size);
            const size_t kept = size < sizes[slot] ? size : sizes[slot];
            if (resized != NULL && !intact(resized, kept, value)) {
                InterlockedIncrement(&me->damaged);
            }
            blocks[slot] = resized;
            sizes[slot] = resized != NULL ? size : 0;
        } else {
            free(blocks[slot]);
            sizes[slot] = size_for(x >> 12);
            blocks[slot] = malloc(sizes[slot]);
        }
        if (blocks[slot] != NULL) {
            memset(blocks[slot], value, sizes[slot]);
        }
        InterlockedIncrement(&me->rounds);
    }
    redirect_owns_function owns = redirect_owns_query();
    for (int i = 0; i < RING; i++) {
        if (owns != NULL && blocks[i] != NULL && owns(blocks[i])) {
            me->owned_after++;
        }
        free(blocks[i]);
    }
    return 0;
}

static void wait_for_rounds(LONG rounds) {
    for (int t = 0; t < THREADS; t++) {
        while (workers[t].rounds < rounds) {
            Sleep(1);
        }
    }
}

int main(void) {
    HANDLE threads[THREADS];
    for (int t = 0; t < THREADS; t++) {
        threads[t] = CreateThread(NULL, 0, churn, &workers[t], 0, NULL);
    }
    wait_for_rounds(ROUNDS_BEFORE);
    HMODULE redirect = LoadLibraryA("VellumNew-redirect.dll");
    const LONG loaded_at = workers[0].rounds;
    wait_for_rounds(loaded_at + ROUNDS_AFTER);
    stop = 1;
    WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
    int failures = redirect == NULL || !redirect_is_active();
    for (int t = 0; t < THREADS; t++) {
        failures += workers[t].damaged != 0;
        /* After so many rounds every ring holds blocks made after the load. */
        failures += workers[t].owned_after == 0;
        CloseHandle(threads[t]);
    }
    printf("late_load_threads: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
